// The configuration wizards an imported notification may carry: the page
// wizard (questions whose answers replace placeholders) and the HTML wizard
// (pages of the publisher whose form submissions carry the answers). These
// are the rules only; the pages that ask the questions live elsewhere.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {

// ---- Page wizard (element config_wizard) ----

inline constexpr int kMaxWizardPages = 10;
inline constexpr int kWizardFlagMayBeEmpty = 1;

struct WizardPage {
  std::string question;     // wiz_info
  std::string answer;       // empty at the start
  std::string mid;          // wiz_mid: "@mid@" stands for the answer
  std::string placeholder;  // wiz_replace
  int flags = 0;            // wiz_flag
};

// The valid pages of the text's config_wizard element, in file order, at
// most wiz_page_count of them (and never more than ten). Empty when there is
// no wizard to show.
std::vector<WizardPage> ReadWizardPages(std::string_view text);
// Whether `answer` may end the page: not empty, or the page allows it.
bool WizardAnswerAccepted(const WizardPage& page, std::string_view answer);
// The text that replaces the page's placeholder.
std::string WizardReplacement(const WizardPage& page);
// Replaces each page's placeholder everywhere in the text, page by page;
// the result is cut to the stored-file limit.
std::string ApplyWizardAnswers(std::string_view text, const std::vector<WizardPage>& pages);

// ---- HTML wizard (element html_config_wizard) ----

struct HtmlWizardPage {
  std::string name;     // page_name, as written
  std::string content;  // "<>" already turned into "<"
};

// Both tables are ordered byte-wise by name.
using WizardTable = std::map<std::string, std::string>;

struct HtmlWizard {
  std::vector<HtmlWizardPage> pages;  // in file order; the first is the start page
  WizardTable pre_replacements;       // prerep_name -> prerep_string
};

// The pages and pre-replacements of the text's HTML wizard; no pages when
// it has none.
HtmlWizard ReadHtmlWizard(std::string_view text);
// Whether a page name is a plain file name that may be written (no folder
// part, not "." or "..", no control bytes, at most 100 bytes).
bool IsUsablePageName(std::string_view name);

// A field of posted form data: the value after "name=" (matched at a field's
// start, so that "prekey=" never passes for "key="), up to the next "&",
// URL-decoded. False when the field is absent.
bool WizardFormField(std::string_view posted, std::string_view name, std::string* value);
// The wizard's URL decoding: leading blanks, tabs, "+" and "%20" are
// skipped; "%" and two hex digits give that byte; "+" gives a blank.
std::string WizardUrlDecode(std::string_view value);
// Applies one submission's key/val (with prekey), key2/val2 and key3/val3
// fields to the answer table.
void ApplyWizardSubmission(std::string_view posted, const WizardTable& pre_replacements,
                           WizardTable* answers);

enum class WizardNavigation {
  kAskCancel,  // "cancel.htm": ask, and stay on the page either way
  kFinish,     // "finish.htm", or a target that is no page: the wizard ends
  kGoAhead,    // the next page, or a step back
};
WizardNavigation ClassifyWizardNavigation(std::string_view address, bool names_page_file);

// Replaces every key of the table, in key order; cut to the stored-file limit.
std::string ApplyHtmlAnswers(std::string_view text, const WizardTable& answers);

// Whether importing the text would show either wizard.
bool HasConfigWizard(std::string_view text);

}  // namespace vlm
