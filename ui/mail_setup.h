// The e-mail notification setup: what its fields must hold, the values
// derived when it opens, how the credentials reach the mail reader `quib`,
// the command lines of a run and of the connection test, and the texts of
// the test's outcomes.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

struct MailSetupFields {
  std::string server;
  std::string user;
  std::string password;
  bool keywords_on = false;
  std::string keywords;  // comma-separated; passed even when its box is off
  bool sender_on = false;
  std::string sender_keywords;
  bool whole_message = true;  // false: only the from and subject lines
};

// 0, or the id of the first check that fails (server, user name, keywords,
// sender keywords in that order).
int CheckMailSetup(const MailSetupFields& fields);
// Server and user name only, as the connection test needs them.
int CheckMailTestFields(const MailSetupFields& fields);

// The moment the setup opened, in UTC.
struct UtcMoment {
  int month = 1, day = 1, year = 1970, hour = 0, minute = 0, second = 0, millisecond = 0;
};
UtcMoment CurrentUtcMoment();
// The seven numbers without leading zeros, run together; the notification's id.
std::string MailTimeStamp(const UtcMoment& moment);
// "<temp folder>/pop_<time stamp>.txt".
std::string MailOutputFile(std::string_view temp_folder, std::string_view time_stamp);
// The file the reader keeps beside it: the output file's name + "_s.txt".
std::string MailSeenFile(std::string_view output_file);

std::string MailMessageTemplate(bool whole_message);

// Standard Base64.
std::string Base64(std::string_view bytes);
// Base64 of `first` (1 to 250, drawn at random by the caller) and the text.
std::string EncodeCredential(std::string_view text, unsigned char first);

struct MailCredentials {
  std::string user;      // encoded
  std::string password;  // encoded
};
// "/k:<keywords>" and " /f:<sender keywords>", each only when its text is
// not empty, both Base64.
std::string MailOptionText(const MailSetupFields& fields);
// The command line stored in the notification: the quoted reader, server,
// user, password, the quoted output file, the options, then " /u".
std::string MailRunCommand(std::string_view quib_path, const MailSetupFields& fields,
                           const MailCredentials& credentials, std::string_view output_file);
// The connection test's command line; server and credentials cut to 259 characters.
std::string MailTestCommand(std::string_view quib_path, const MailSetupFields& fields,
                            const MailCredentials& credentials, std::string_view output_file);

// The outcome text of a connection test: `started` false when the reader
// could not be run, else its exit code.
int MailTestOutcome(bool started, int exit_code);

}  // namespace vlm
