// The mail reader's command line: server forms, credentials, options.
#include "companions/quib/quib_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/mime.h"

namespace vlm::quib {
namespace {

// Each case gives a server argument and either the URL that ServerAddress::Url must produce or
// nullptr for a refusal. The accepted cases show the rules: blanks around the text are trimmed,
// the scheme is matched without regard to case, one trailing slash is dropped, no scheme means
// pop3 unless the port is 995, and a missing port becomes 110 or 995 after the scheme. An explicit
// pop3 scheme keeps 995 as plain pop3.
TEST(QuibArgsTest, ServerForms) {
  const struct {
    const char* text;
    const char* url;  // nullptr: refused
  } kCases[] = {
      {"mail.example.com", "pop3://mail.example.com:110"},
      {" mail.example.com:1110 ", "pop3://mail.example.com:1110"},
      {"mail.example.com:995", "pop3s://mail.example.com:995"},
      {"pop3s://mail.example.com", "pop3s://mail.example.com:995"},
      {"POP3S://mail.example.com:1995/", "pop3s://mail.example.com:1995"},
      {"pop3://mail.example.com:995", "pop3://mail.example.com:995"},
      {"[::1]:2110", "pop3://[::1]:2110"},
      {"[::1]", "pop3://[::1]:110"},
      {"", nullptr},
      {"mail.example.com:", nullptr},
      {"mail.example.com:0", nullptr},
      {"mail.example.com:65536", nullptr},
      {"mail.example.com:11a", nullptr},
      // Nothing but the address may reach the request.
      {"mail.example.com/1", nullptr},
      {"user@mail.example.com", nullptr},
      {"mail.example.com?x", nullptr},
      {"mail example.com", nullptr},
      {"http://mail.example.com", nullptr},
      {"[::1", nullptr},
      {"[::1]x", nullptr},
  };
  for (const auto& c : kCases) {
    // A fresh address and error for every case, so a value left by an earlier case cannot make a
    // later one pass.
    ServerAddress server;
    std::string error;
    const bool ok = ParseServer(c.text, &server, &error);
    if (c.url == nullptr) {
      EXPECT_FALSE(ok) << c.text;
      // A refusal must quote the rejected text, so the user can tell which argument was wrong.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    } else {
      // ASSERT ends the test at the first form that is wrongly refused, instead of also comparing
      // its URL.
      ASSERT_TRUE(ok) << c.text << ": " << error;
      EXPECT_EQ(server.Url(), c.url);
    }
  }
}

// DecodeCredential drops the first decoded byte whatever its value, so the same text must come
// back after each of these first bytes, from low control values to a high one.
TEST(QuibArgsTest, CredentialsLoseTheirRandomFirstByte) {
  std::string text;
  // The same output string is reused, so each call must overwrite it rather than append to it.
  for (const int first : {1, 10, 13, 250}) {
    ASSERT_TRUE(DecodeCredential(
        Base64Encode(std::string(1, static_cast<char>(first)) + "b\xC3\xB6 b"), &text));
    EXPECT_EQ(text, "b\xC3\xB6 b") << first;
  }
  // An empty password is one byte.
  ASSERT_TRUE(DecodeCredential(Base64Encode("\x07"), &text));
  // A credential of a single byte is accepted and yields the empty text.
  EXPECT_EQ(text, "");
  // Input with no byte at all, or input that is not base64, is refused.
  EXPECT_FALSE(DecodeCredential("", &text));
  EXPECT_FALSE(DecodeCredential("not base64!", &text));
  // A line end inside would end the protocol command early.
  EXPECT_FALSE(DecodeCredential(Base64Encode("\x07user\r\nDELE 1"), &text));
}

// ParseArgs takes four positional arguments (server, base64 user, base64 password, output path),
// followed by slash options.
TEST(QuibArgsTest, OptionsAndKeywords) {
  const std::string user = Base64Encode(
      "\x05"
      "bob");
  const std::string password = Base64Encode(
      "\xFA"
      "pw");
  QuibArgs args;
  std::string error;
  // The output path keeps its blank. /U in capitals sets unseen_only. The /k: list is base64; it
  // is split at commas, trimmed, lowercased and has its empty entries dropped, so " Invoice ,
  // ,URGENT" gives invoice and urgent. /F: fills from_keywords in the same way.
  ASSERT_TRUE(ParseArgs({"host", user, password, "/tmp/out file.txt", "/U",
                         "/k:" + Base64Encode(" Invoice , ,URGENT"), "/F:" + Base64Encode("Boss")},
                        &args, &error))
      << error;
  EXPECT_EQ(args.server.Url(), "pop3://host:110");
  EXPECT_EQ(args.user, "bob");
  EXPECT_EQ(args.password, "pw");
  EXPECT_EQ(args.output, "/tmp/out file.txt");
  EXPECT_TRUE(args.unseen_only);
  EXPECT_FALSE(args.test);
  EXPECT_EQ(args.keywords, (std::vector<std::string>{"invoice", "urgent"}));
  EXPECT_EQ(args.from_keywords, (std::vector<std::string>{"boss"}));

  // The same QuibArgs is parsed a second time, so ParseArgs must clear the keywords left by the
  // first parse.
  ASSERT_TRUE(ParseArgs({"host", user, password, "out", "/t"}, &args, &error));
  EXPECT_TRUE(args.test);
  EXPECT_TRUE(args.keywords.empty());

  // Each bad command line pairs with the part its error must name. Fewer than four arguments or an
  // empty output path give the usage text, and a credential that decodes to nothing names the user
  // name.
  const struct {
    std::vector<std::string> args;
    const char* error_part;
  } kBad[] = {
      {{"host", user, password}, "Usage"},
      {{"host", user, password, ""}, "Usage"},
      {{"host", Base64Encode("\x01"), password, "out"}, "user name"},
      {{"host", user, "%%%", "out"}, "password"},
      {{"host", user, password, "out", "/k:%%%"}, "/k:"},
      {{"host", user, password, "out", "/x"}, "/x"},
      {{"host:99999", user, password, "out"}, "host:99999"},
  };
  for (const auto& c : kBad) {
    // The expected part identifies the case when it fails.
    EXPECT_FALSE(ParseArgs(c.args, &args, &error)) << c.error_part;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vlm::quib
