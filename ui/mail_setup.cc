/*
 * Pure helpers behind the e-mail notification setup: they validate the form's fields, derive the
 * notification's time stamp and the names of the files the reader writes, encode credentials and
 * keywords in Base64, and build the reader's command lines. Nothing here starts a process or
 * touches the disk. The page code checks the fields first, encodes the credentials with
 * EncodeCredential, then builds MailRunCommand or MailTestCommand, and turns a test's exit code
 * into a message id with MailTestOutcome.
 */
#include "ui/mail_setup.h"

#include <chrono>
#include <ctime>

#include "platform/disk.h"
#include "platform/text.h"
#include "ui/setup_messages.h"

namespace vlm {
namespace {

// The test command cuts server, user and password to this many characters each; the run command
// passes them whole.
constexpr size_t kTestArgumentLimit = 259;

std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

}  // namespace

int CheckMailTestFields(const MailSetupFields& f) {
  // Checks stop at the first failure, so an empty server hides an empty user; 0 means every check
  // passed.
  if (f.server.empty()) return msg::kMailNoServer;
  if (f.user.empty()) return msg::kMailNoUser;
  return 0;
}

int CheckMailSetup(const MailSetupFields& f) {
  if (const int problem = CheckMailTestFields(f); problem != 0) return problem;
  // Keywords are required only when their box is ticked; with the box off, an empty list is
  // accepted.
  if (f.keywords_on && f.keywords.empty()) return msg::kMailNoKeywords;
  if (f.sender_on && f.sender_keywords.empty()) return msg::kMailNoSenderKeywords;
  return 0;
}

UtcMoment CurrentUtcMoment() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second, 0 to 999, taken from the same clock reading as the
  // seconds.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // gmtime_r counts months from 0 and years from 1900, hence the +1 and +1900 below.
  gmtime_r(&seconds, &utc);
  return {utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900,      utc.tm_hour,
          utc.tm_min,     utc.tm_sec,  static_cast<int>(millis)};
}

std::string MailTimeStamp(const UtcMoment& m) {
  // Each field takes only as many digits as it needs, with no padding, so the stamp's length
  // varies with the moment.
  return StrPrintf("%d%d%d%d%d%d%d", m.month, m.day, m.year, m.hour, m.minute, m.second,
                   m.millisecond);
}

std::string MailOutputFile(std::string_view temp_folder, std::string_view time_stamp) {
  return JoinPath(temp_folder, "pop_" + std::string(time_stamp) + ".txt");
}

std::string MailSeenFile(std::string_view output_file) {
  return std::string(output_file) + "_s.txt";
}

std::string MailMessageTemplate(bool whole_message) {
  if (whole_message) {
    return "<#--from--#>\r\n<#--to--#>\r\n<#--cc--#>\r\n<#--date--#>\r\n<#--subject--#>\r\n"
           "<#--message--#>\r\n\r\n";
  }
  return "<#--from--#>\r\n<#--subject--#>\r\n\r\n";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes, or part of 3, become 4 output characters; 4 input bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each whole 3-byte group forms 24 bits, which split into four 6-bit indexes into the alphabet.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over here; the output is padded to 4 characters with '='. With 4
  // input bytes, the last byte yields two characters and "==", 8 characters in all.
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += two ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeCredential(std::string_view text, unsigned char first) {
  // The extra leading byte shifts every output character after it, so the same text encodes
  // differently for each `first`.
  std::string bytes(1, static_cast<char>(first));
  bytes += text;
  return Base64(bytes);
}

std::string MailOptionText(const MailSetupFields& f) {
  std::string options;
  // Base64 output holds no spaces or commas, so keywords stay one argument each. The sender part
  // brings its own leading space and is added even when the keyword part is empty.
  if (!f.keywords.empty()) options = "/k:" + Base64(f.keywords);
  if (!f.sender_keywords.empty()) options += " /f:" + Base64(f.sender_keywords);
  return options;
}

std::string MailRunCommand(std::string_view quib_path, const MailSetupFields& f,
                           const MailCredentials& c, std::string_view output_file) {
  // Only the output file is quoted; server and the encoded user and password go in as they are.
  // Empty options leave two spaces before " /u".
  const std::string parameters =
      StrPrintf("%s %s %s \"%s\" %s", f.server.c_str(), c.user.c_str(), c.password.c_str(),
                std::string(output_file).c_str(), MailOptionText(f).c_str()) +
      " /u";
  return "\"" + std::string(quib_path) + "\" " + parameters;
}

std::string MailTestCommand(std::string_view quib_path, const MailSetupFields& f,
                            const MailCredentials& c, std::string_view output_file) {
  // Unlike the run command, the user and the output file are quoted here, no keyword options are
  // passed, and " /t" ends the line.
  return StrPrintf("\"%s\" %s \"%s\" %s \"%s\" /t", std::string(quib_path).c_str(),
                   Cut(f.server, kTestArgumentLimit).c_str(),
                   Cut(c.user, kTestArgumentLimit).c_str(),
                   Cut(c.password, kTestArgumentLimit).c_str(), std::string(output_file).c_str());
}

int MailTestOutcome(bool started, int exit_code) {
  if (!started) return msg::kMailTestCannotRun;
  // Exit codes 0, 2 and 3 have their own message; any other code, 1 included, reads as a bad
  // answer.
  switch (exit_code) {
    case 0: return msg::kMailTestConnected;
    case 2: return msg::kMailTestNoConnection;
    case 3: return msg::kMailTestRefused;
    default: return msg::kMailTestBadAnswer;
  }
}

}  // namespace vlm
