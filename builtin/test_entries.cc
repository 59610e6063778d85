/*
 * Exposes the TestOr list, the regular-expression test and the program-run test as built-in
 * plug-in tests. Each entry unwraps configuration and data, calls the matching vlm:: test, and
 * maps the result onto the contract: a null return means the test passed, and a returned error
 * means it did not. Only TestOr and its clean-up need more than the configuration. They take the
 * data folder and the real disk, and TestOr also wraps the context's plug-in registry into a
 * PluginTester callback. TestEntries lists the exports under their contract names.
 */
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "content/conditions.h"
#include "delivery/run_open_post.h"
#include "platform/disk.h"

namespace vlm::builtin {
namespace {

// A test's outcome in the contract's terms: the message on a pass, the
// reason as the returned error otherwise.
char* Outcome(bool passed, const std::string& message, const std::string& error, char** out) {
  // On a failed test the message is dropped and *out stays untouched; only the error reaches the
  // host.
  if (!passed) return NewPluginError(error);
  // A pass with an empty message leaves *out as the caller set it and still returns null.
  if (!message.empty()) *out = NewPluginText(message);
  return nullptr;
}

char* DescriptionTestOr(char** text) { return Describe(&TestOrDescription, text); }
// The configuration is ignored, so the specific description is always the general one.
char* SpecificDescriptionTestOr(const char*, char** text) { return DescriptionTestOr(text); }

char* TestOr(const char* configuration, const char* data, int size, char** message) {
  // Plug-in conditions inside the list reach their plug-ins through the
  // registry start-up put into the context.
  const auto context = GetBuiltinContext();
  // The tester stays empty when start-up put no registry into the context.
  PluginTester plugins;
  if (context->plugins != nullptr) {
    // The lambda captures its own copy of the registry pointer, not the context.
    plugins = [registry = context->plugins](const std::string& key,
                                            const std::string& configuration,
                                            std::string_view test_data) {
      const PluginCallResult r = registry->Test(key, configuration, test_data);
      PluginTestOutcome outcome;
      // found reports whether the registry knew the key. The single message field carries the
      // plug-in's output on a pass and its error on a fail.
      outcome.found = r.found;
      outcome.passed = r.ok;
      outcome.message = r.ok ? r.output : r.error;
      return outcome;
    };
  }
  // Both outputs start empty; Outcome keeps only the one that matches the result.
  std::string passed_message, error;
  const bool passed =
      vlm::TestOr(EntryText(configuration), EntryData(data, size), context->data_folder, plugins,
                  RealDisk(), &passed_message, &error);
  return Outcome(passed, passed_message, error, message);
}

// Always returns 0. Clean-up is given the same data folder and disk that the test used, so it
// reaches the same files.
int CleanupTestOr(const char* configuration) {
  vlm::CleanupTestOr(EntryText(configuration), GetBuiltinContext()->data_folder, RealDisk());
  return 0;
}

char* DescriptionTestRegExp(char** text) { return Describe(&TestRegExpDescription, text); }
char* SpecificDescriptionTestRegExp(const char* configuration, char** text) {
  return Describe(&TestRegExpSpecificDescription, configuration, text);
}

// This test needs nothing from the context: the pattern configuration and the data are all it is
// given.
char* TestRegExp(const char* configuration, const char* data, int size, char** message) {
  std::string passed_message, error;
  const bool passed =
      vlm::TestRegExp(EntryText(configuration), EntryData(data, size), &passed_message, &error);
  return Outcome(passed, passed_message, error, message);
}

char* DescriptionTestRun(char** text) { return Describe(&TestRunDescription, text); }
char* SpecificDescriptionTestRun(const char* configuration, char** text) {
  // The program-run test shares RunSpecificDescription and CleanupRun with the run sender, so its
  // configuration is read the same way.
  return Describe(&RunSpecificDescription, configuration, text);
}

char* TestRun(const char* configuration, const char* data, int size, char** message) {
  std::string passed_message, error;
  // Unlike the run sender, this call also passes kTestRunWait along with the process starter.
  const bool passed = vlm::TestRun(EntryText(configuration), EntryData(data, size),
                                   ContextProcesses(), kTestRunWait, &passed_message, &error);
  return Outcome(passed, passed_message, error, message);
}

// Always returns 0, whatever CleanupRun does.
int CleanupTestRun(const char* configuration) {
  CleanupRun(EntryText(configuration));
  return 0;
}

}  // namespace

std::vector<TableEntry> TestEntries() {
  return {
      Export<&DescriptionTestOr>("DescriptionTestOr"),
      Export<&SpecificDescriptionTestOr>("SpecificDescriptionTestOr"),
      Export<&TestOr>("TestOr"),
      Export<&CleanupTestOr>("CleanupTestOr"),
      Export<&DescriptionTestRegExp>("DescriptionTestRegExp"),
      Export<&SpecificDescriptionTestRegExp>("SpecificDescriptionTestRegExp"),
      Export<&TestRegExp>("TestRegExp"),
      Export<&DescriptionTestRun>("DescriptionTestRun"),
      Export<&SpecificDescriptionTestRun>("SpecificDescriptionTestRun"),
      Export<&TestRun>("TestRun"),
      Export<&CleanupTestRun>("CleanupTestRun"),
  };
}

}  // namespace vlm::builtin
