// Composition of mail messages and the transfer encodings.
#include "delivery/mime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace vlm {
namespace {

// With the tick source fixed, the outer boundary carries part number 000 and a nested alternative
// body 001, both ending in the tick value in hex.
constexpr char kBoundary[] = "CSmtpMsgPart123X456_000_1A2B3C4D";
constexpr char kInner[] = "CSmtpMsgPart123X456_001_1A2B3C4D";

// The header block that Letter composes, in order; the hour is written without a leading zero, and
// the zone offset -500 is printed as "-0500".
constexpr char kStandardHeaders[] =
    "From: \"Sender\" <from@example.com>\r\n"
    "To: <to@example.com>\r\n"
    "Subject: Hi\r\n"
    "Date: Tue, 5 Mar 2024 9:05:07 -0500\r\n"
    "Importance: Normal\r\n"
    "X-MSMail-Priority: Normal\r\n"
    "X-Priority: 3 (Normal)\r\n"
    "MIME-Version: 1.0\r\n";

class Compose : public ::testing::Test {
 protected:
  // Fixes the tick source so the boundaries are predictable, keeping the old source so TearDown
  // can restore it for later tests.
  void SetUp() override {
    previous_ = SetTickSource([] { return std::uint32_t{0x1A2B3C4D}; });
  }
  void TearDown() override { SetTickSource(previous_); }

  static MailMessage Letter() {
    MailMessage message;
    message.set_from({"Sender", "from@example.com"});
    message.set_to({"", "to@example.com"});
    message.set_subject("Hi");
    CalendarTime created;
    created.year = 2024;
    created.month = 3;
    created.day = 5;
    created.hour = 9;
    created.minute = 5;
    created.second = 7;
    created.weekday = 2;
    message.set_created(created);
    // The offset is a signed hhmm number: -500 means five hours behind UTC.
    message.set_zone_offset(-500);
    return message;
  }
  static MessagePart Part(std::string text, std::string type = "text/plain") {
    MessagePart part;
    part.content_type = std::move(type);
    part.text = std::move(text);
    return part;
  }
  // Each of `pieces` is found after the one before it.
  static void ExpectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t from = 0;
    for (const std::string& piece : pieces) {
      const size_t at = text.find(piece, from);
      ASSERT_NE(at, std::string::npos) << "missing in order: " << piece << "\n" << text;
      from = at + piece.size();
    }
  }

  test::TempDir dir_;

 private:
  TickSource previous_ = nullptr;
};

TEST_F(Compose, SinglePartIsNotMultipart) {
  MailMessage message = Letter();
  message.AddPart(Part("Hello"));
  // A single part gets no multipart wrapper; the default charset iso-8859-1 and 7bit are used, and
  // the body has no trailing line end.
  EXPECT_EQ(message.Compose(), std::string(kStandardHeaders) +
                                   "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                                   "Content-Transfer-Encoding: 7bit\r\n\r\nHello");
}

// The body part comes before the attachment; the attachment's name comes from its file name, and
// its short CR LF lines let it go as 7bit, unchanged.
TEST_F(Compose, PartAndAttachmentMakeMixedMessageBodyFirst) {
  const std::string path = dir_.File("notes.txt");
  test::WriteWhole(path, "line one\r\nline two\r\n");
  MailMessage message = Letter();
  message.AddPart(Part("Hello"));
  MailAttachment file;
  file.path = path;
  file.charset = "iso-8859-1";
  file.content_type = "text/plain";
  message.AddAttachment(file);
  const std::string b = kBoundary;
  EXPECT_EQ(message.Compose(),
            std::string(kStandardHeaders) + "Content-Type: multipart/mixed;\r\n\tboundary=\"" + b +
                "\"\r\n"
                "\r\nThis is a multipart message in MIME format\r\n"
                "\r\n--" +
                b +
                "\r\n"
                "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                "Content-Transfer-Encoding: 7bit\r\n\r\nHello"
                "\r\n--" +
                b +
                "\r\n"
                "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\";\r\n\tname=\"notes.txt\"\r\n"
                "Content-Transfer-Encoding: 7bit\r\n"
                "Content-Disposition: attachment;\r\n\tfilename=\"notes.txt\"\r\n\r\n"
                "line one\r\nline two\r\n"
                "\r\n--" +
                b + "--\r\n");
}

TEST_F(Compose, TwoPartsAreAlternativeAndNestInsideMixedWithAnAttachment) {
  const std::string b = kBoundary;
  {
    MailMessage message = Letter();
    message.AddPart(Part("plain"));
    MessagePart html = Part("<b>rich</b>", "text/html");
    // A content_id becomes a Content-ID header in angle brackets after the part's transfer
    // encoding.
    html.content_id = "body@here";
    message.AddPart(html);
    const std::string text = message.Compose();
    ExpectInOrder(
        text, {"MIME-Version: 1.0\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + b +
                   "\"\r\n\r\n",
               "\r\n--" + b + "\r\nContent-Type: text/plain;", "plain",
               "\r\n--" + b + "\r\nContent-Type: text/html;",
               "Content-Transfer-Encoding: 7bit\r\nContent-ID: <body@here>\r\n\r\n<b>rich</b>",
               "\r\n--" + b + "--\r\n"});
  }
  {
    const std::string path = dir_.File("data.bin");
    test::WriteWhole(path, std::string("\x01\x02\x03", 3));
    MailMessage message = Letter();
    message.AddPart(Part("plain"));
    message.AddPart(Part("<b>rich</b>", "text/html"));
    MailAttachment file;
    file.path = path;
    // display_name replaces the file name in both name and filename; the unknown extension gives
    // application/octet-stream, and the bytes 01 02 03 become base64 "AQID".
    file.display_name = "report.zzq";
    file.inline_disposition = true;
    message.AddAttachment(file);
    const std::string inner = kInner;
    const std::string text = message.Compose();
    // With an attachment, the two text parts nest as multipart/alternative inside multipart/mixed
    // and use the inner boundary.
    ExpectInOrder(
        text,
        {"Content-Type: multipart/mixed;\r\n\tboundary=\"" + b + "\"",
         "This is a multipart message in MIME format\r\n",
         "\r\n--" + b + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner +
             "\"\r\n",
         "\r\n--" + inner + "\r\nContent-Type: text/plain;", "plain",
         "\r\n--" + inner + "\r\nContent-Type: text/html;", "<b>rich</b>",
         "\r\n--" + inner + "--\r\n",
         "\r\n--" + b + "\r\nContent-Type: application/octet-stream;\r\n\tname=\"report.zzq\"",
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: inline;\r\n\tfilename=\"report.zzq\"\r\n\r\nAQID",
         "\r\n--" + b + "--\r\n"});
  }
}

// A file that cannot be read is dropped without error, yet the message still becomes
// multipart/mixed, ending with the body and the closing boundary.
TEST_F(Compose, UnreadableAttachmentIsLeftOutSilently) {
  MailMessage message = Letter();
  message.AddPart(Part("Hello"));
  MailAttachment file;
  file.path = dir_.File("missing.txt");
  message.AddAttachment(file);
  const std::string text = message.Compose();
  EXPECT_NE(text.find("multipart/mixed"), std::string::npos);
  EXPECT_EQ(text.find("missing.txt"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Hello\r\n--" + std::string(kBoundary) + "--\r\n"));
}

TEST_F(Compose, HeadersPutInBeforeComposingFollowTheStandardOnes) {
  MailMessage message = Letter();
  message.set_to({"Primary", "p@example.com"});
  message.AddTo({"Second", "s@example.com"});
  message.AddTo({"", "t@example.com"});
  message.AddBlind({"Hidden", "h@example.com"});
  message.set_message_id("id-1@example.com");
  message.headers().Add("X-Priority", "1 (High)");
  message.headers().Add("X-Mailer", "Velmorant");
  // The CR LF in the subject is expected to become two spaces, so it cannot start a Bcc header
  // line.
  message.set_subject("Hi\r\nBcc: evil@example.com");
  message.AddPart(Part("Hello"));
  const std::string text = message.Compose();
  // Keeps the header block up to and including the last header's CR LF.
  const std::string headers = text.substr(0, text.find("\r\n\r\n") + 2);
  // Extra To addresses are folded onto tab-indented lines, Message-ID comes before MIME-Version,
  // and the caller's headers follow MIME-Version; the caller's X-Priority appears in place of the
  // standard "3 (Normal)", and blind recipients appear nowhere.
  EXPECT_EQ(
      headers,
      "From: \"Sender\" <from@example.com>\r\n"
      "To: \"Primary\" <p@example.com>,\r\n\t\"Second\" <s@example.com>,\r\n\t<t@example.com>\r\n"
      "Subject: Hi  Bcc: evil@example.com\r\n"
      "Date: Tue, 5 Mar 2024 9:05:07 -0500\r\n"
      "Importance: Normal\r\n"
      "X-MSMail-Priority: Normal\r\n"
      "Message-ID: <id-1@example.com>\r\n"
      "MIME-Version: 1.0\r\n"
      "X-Mailer: Velmorant\r\n"
      "X-Priority: 1 (High)\r\n"
      "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n");
  EXPECT_EQ(text.find("Hidden"), std::string::npos);
}

// Find compares names case-sensitively, and Remove drops only the first match, keeping the order
// of the rest.
TEST(HeaderList, LooksUpExactlyAndRemovesTheFirst) {
  HeaderList list;
  list.Add("A", "1");
  list.Add("B", "2");
  list.Add("A", "3");
  std::string value;
  EXPECT_FALSE(list.Find("a"));
  list.Remove("A");
  ASSERT_TRUE(list.Find("A", &value));
  EXPECT_EQ(value, "3");
  ASSERT_EQ(list.entries().size(), 2u);
  EXPECT_EQ(list.entries()[0].first, "B");
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(Encoding, AutomaticChoice) {
  struct Case {
    const char* name;
    std::string body;
    TransferEncoding expected;
  };
  // Each case is 100 bytes, so counts are percentages: 89 printable gives base64; at 90 (CR counts
  // as printable) a line of 78 characters before CR gives quoted-printable, while a line of 77
  // gives 8bit because control bytes remain; a last line without a line end never counts as long.
  const Case cases[] = {
      {"89 % printable", Repeat('a', 89) + Repeat('\x01', 11), TransferEncoding::kBase64},
      {"90 % printable, CR line of 78",
       Repeat('a', 78) + "\r" + Repeat('b', 11) + Repeat('\x01', 10),
       TransferEncoding::kQuotedPrintable},
      {"90 % printable, CR line of 77",
       Repeat('a', 77) + "\r" + Repeat('b', 12) + Repeat('\x01', 10), TransferEncoding::k8Bit},
      {"LF-only line of 78", Repeat('a', 78) + "\n", TransferEncoding::kQuotedPrintable},
      {"last line without line end is never long", "x\r\n" + Repeat('a', 200),
       TransferEncoding::k7Bit},
      {"plain", "Hello\r\nWorld", TransferEncoding::k7Bit},
      {"latin-1 text", "caf\xe9 au lait, tr\xe8s bon, merci beaucoup", TransferEncoding::k8Bit},
      {"empty", "", TransferEncoding::k7Bit},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseEncoding(c.body), c.expected) << c.name;
}

// Passes a null pointer for the out-parameter that reports the encoding used.
std::string Encode(std::string_view body, TransferEncoding encoding) {
  return EncodeBody(body, encoding, nullptr);
}

TEST(Encoding, QuotedPrintableBreaksLongLinesWithoutSplittingEscapes) {
  struct Case {
    const char* name;
    std::string body;
    std::string encoded;
  };
  // Lines of up to 76 characters stay whole; longer ones get a soft break "=\r\n" after 75, moved
  // earlier so an "=E9" escape is never split; "=" becomes "=3D", and a space or tab before a line
  // end is escaped.
  const Case cases[] = {
      {"76 stays", Repeat('a', 76), Repeat('a', 76)},
      {"77 breaks after 75", Repeat('a', 77), Repeat('a', 75) + "=\r\naa"},
      {"escape at 75th place", Repeat('a', 74) + "\xe9" + "cc", Repeat('a', 74) + "=\r\n=E9cc"},
      {"escape at 74th place", Repeat('a', 73) + "\xe9" + "ccc", Repeat('a', 73) + "=\r\n=E9ccc"},
      {"escape ending at 75", Repeat('a', 72) + "\xe9" + "cccc", Repeat('a', 72) + "=E9=\r\ncccc"},
      {"equals sign and trailing blanks", "a=b \r\nc\t\r\nd", "a=3Db=20\r\nc=09\r\nd"},
      {"lone line ends become CR LF", "a\nb\rc", "a\r\nb\r\nc"},
  };
  for (const Case& c : cases) {
    TransferEncoding used = TransferEncoding::kAuto;
    EXPECT_EQ(EncodeBody(c.body, TransferEncoding::kQuotedPrintable, &used), c.encoded) << c.name;
    EXPECT_EQ(used, TransferEncoding::kQuotedPrintable);
  }
}

TEST(Encoding, SevenBitAndEightBitFoldAt76) {
  // 70 "a" plus a space is 71 characters, so the fold comes after the space; with no space, 100
  // "a" are cut hard at 76.
  const std::string words = Repeat('a', 70) + " " + Repeat('b', 20);
  EXPECT_EQ(Encode(words, TransferEncoding::k7Bit), Repeat('a', 70) + " \r\n" + Repeat('b', 20));
  EXPECT_EQ(Encode(Repeat('a', 100), TransferEncoding::k8Bit),
            Repeat('a', 76) + "\r\n" + Repeat('a', 24));
  // 7bit replaces the high byte with "?", 8bit keeps it, and both turn a lone LF into CR LF.
  EXPECT_EQ(Encode("caf\xe9\nok", TransferEncoding::k7Bit), "caf?\r\nok");
  EXPECT_EQ(Encode("caf\xe9\nok", TransferEncoding::k8Bit), "caf\xe9\r\nok");
}

TEST(Encoding, Base64FoldsAndRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  TransferEncoding used = TransferEncoding::kAuto;
  // All 256 byte values make the automatic choice base64.
  const std::string encoded = EncodeBody(bytes, TransferEncoding::kAuto, &used);
  EXPECT_EQ(used, TransferEncoding::kBase64);
  size_t start = 0;
  while (start < encoded.size()) {
    // The last line has no CR LF, so find returns npos and min clamps the end to the text's size.
    const size_t end = std::min(encoded.find("\r\n", start), encoded.size());
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  std::string decoded;
  ASSERT_TRUE(Base64Decode(encoded, &decoded));
  EXPECT_EQ(decoded, bytes);
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
}

TEST(Encoding, LinesStartingWithADotAreDoubled) {
  // Every line starting with a dot, even a final lone dot, gets a second dot, in 7bit and in
  // quoted-printable.
  EXPECT_EQ(Encode(".first\r\nsecond\r\n.third\r\n.", TransferEncoding::k7Bit),
            "..first\r\nsecond\r\n..third\r\n..");
  EXPECT_EQ(Encode(".x\n.\n", TransferEncoding::kQuotedPrintable), "..x\r\n..\r\n");
}

TEST(Encoding, AttachmentsAreOnlySentAsTextWhenTheyComeBackUnchanged) {
  struct Case {
    const char* name;
    std::string data;
    TransferEncoding expected;
  };
  // A text encoding is used only when it would send the bytes unchanged: LF line ends would become
  // CR LF and a 77-character line would be folded, so both go as base64, while quoted-printable's
  // soft breaks keep the 100-character CR LF line intact.
  const Case cases[] = {
      {"short CR LF lines", "one\r\ntwo\r\n", TransferEncoding::k7Bit},
      {"LF line ends", "one\ntwo\n", TransferEncoding::kBase64},
      {"a line folding would cut", Repeat('a', 77) + "\r\n", TransferEncoding::kBase64},
      {"long CR LF line", Repeat('a', 100) + "\r\n", TransferEncoding::kQuotedPrintable},
      {"text with a NUL byte", "text with a zero " + std::string(1, '\0') + " inside it all right",
       TransferEncoding::kBase64},
      {"binary", "\x01\x02\x03", TransferEncoding::kBase64},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseAttachmentEncoding(c.data), c.expected) << c.name;
}

TEST(MailDate, ZoneOffsets) {
  struct Case {
    int bias;
    int offset;
    const char* zone;
  };
  // The bias is in minutes west of UTC (see the tm_gmtoff check below): 300 gives -500, and 210,
  // which is 3 h 30 min, gives -330; a zero offset prints as "-0000".
  const Case cases[] = {{300, -500, "-0500"},
                        {-330, 530, "+0530"},
                        {0, 0, "-0000"},
                        {-60, 100, "+0100"},
                        {210, -330, "-0330"}};
  CalendarTime when;
  when.year = 2025;
  when.month = 12;
  when.day = 31;
  when.hour = 23;
  when.minute = 59;
  when.second = 0;
  when.weekday = 3;
  for (const Case& c : cases) {
    EXPECT_EQ(ZoneOffsetFromBias(c.bias), c.offset) << c.bias;
    EXPECT_EQ(FormatMailDate(when, ZoneOffsetFromBias(c.bias)),
              std::string("Wed, 31 Dec 2025 23:59:00 ") + c.zone);
  }
}

TEST(MailDate, CreationTakesTheClockAndTheLocalZone) {
  // The fixed clock sets the creation time, while the zone still comes from the machine's local
  // zone.
  test::FixedClock clock(test::At(2024, 2, 29, 7, 3, 9));
  MailMessage message;
  message.set_from({"", "a@example.com"});
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(message.zone_offset(), ZoneOffsetFromBias(static_cast<int>(-local.tm_gmtoff / 60)));
  std::string date;
  // The Date header exists only after Compose.
  message.Compose();
  ASSERT_TRUE(message.headers().Find("Date", &date));
  EXPECT_TRUE(date.starts_with("Thu, 29 Feb 2024 7:03:09 ")) << date;
}

TEST(ContentTypes, FromTheSystemDatabaseByTheFirstDot) {
  // Types come from /etc/mime.types and ignore case; the extension starts at the first dot, so
  // "photo.backup.png" looks up "backup.png", finds nothing and gets application/octet-stream, as
  // a name with no dot does.
  if (access("/etc/mime.types", R_OK) != 0) GTEST_SKIP() << "no /etc/mime.types";
  EXPECT_EQ(ContentTypeForName("notes.txt"), "text/plain");
  EXPECT_EQ(ContentTypeForName("PHOTO.PNG"), "image/png");
  EXPECT_EQ(ContentTypeForName("photo.backup.png"), "application/octet-stream");
  EXPECT_EQ(ContentTypeForName("README"), "application/octet-stream");
}

}  // namespace
}  // namespace vlm
