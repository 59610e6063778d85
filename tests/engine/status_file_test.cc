/*
 * Tests the status text format and the enciphered status file. StatusText writes an alertstatus
 * element with CR LF line ends and tab indents. ParseStatusText reads that text back into an
 * AlertStatus and leaves alone any field it cannot find or read. WriteStatusFile and
 * ReadStatusFile keep the same text on disk, enciphered with contexts that KeyCipherContexts keys
 * first.
 */
#include "engine/status_file.h"

#include <gtest/gtest.h>

#include "platform/file_cipher.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

TEST(StatusFile, LayoutIsExact) {
  AlertStatus status;
  status.state = 1;
  status.sent_number = 12;
  status.sent_time = At(2002, 9, 14, 8, 0, 0);
  status.query_time = At(2002, 9, 14, 8, 0, 5);
  status.historic_data = "<price_CHG>123</price_CHG>";
  status.sent_ones = "1234,555,";
  // Elements come in the order state, sent_time, sent_number, query_time, historic_data,
  // sent_ones, whatever order the fields were set in; times print as month/day/year with a 24-hour
  // clock.
  EXPECT_EQ(StatusText(status),
            "<alertstatus>\r\n"
            "\t<state>1</state>\r\n"
            "\t<sent_time>09/14/2002 08:00:00</sent_time>\r\n"
            "\t<sent_number>12</sent_number>\r\n"
            "\t<query_time>09/14/2002 08:00:05</query_time>\r\n"
            "\t<historic_data><price_CHG>123</price_CHG></historic_data>\r\n"
            "\t<sent_ones>1234,555,</sent_ones>\r\n"
            "</alertstatus>\r\n");
  AlertStatus back;
  ParseStatusText(StatusText(status), &back);
  // Round trip: parsing the written text rebuilds every field set above, so the whole struct
  // compares equal.
  EXPECT_EQ(back, status);
}

TEST(StatusFile, NeverSentWritesNoTimesAndReadsBackZero) {
  AlertStatus status;
  const std::string text = StatusText(status);
  // A default status writes only state and sent_number; the zero times and the empty strings
  // produce no element at all.
  EXPECT_EQ(text,
            "<alertstatus>\r\n\t<state>0</state>\r\n\t<sent_number>0</sent_number>\r\n"
            "</alertstatus>\r\n");
  AlertStatus back;
  // Starting from zero, the missing sent_time element must leave it at zero after parsing.
  back.sent_time = 0;
  ParseStatusText(text, &back);
  EXPECT_EQ(back.sent_time, 0);
}

TEST(StatusFile, ReadingKeepsWhatIsMissingOrUnreadable) {
  AlertStatus start;
  start.sent_number = 7;
  start.sent_time = At(2020, 1, 1, 1, 1, 1);
  start.historic_data = "keep";

  AlertStatus status = start;
  // Text without an alertstatus element changes nothing.
  ParseStatusText("no element here", &status);
  EXPECT_EQ(status, start);

  status = start;
  // The unreadable sent_time is skipped while the readable state is still taken; elements absent
  // from the text keep their earlier values.
  ParseStatusText("<alertstatus><state>1</state><sent_time>bad</sent_time></alertstatus>", &status);
  EXPECT_EQ(status.state, 1);
  EXPECT_EQ(status.sent_time, start.sent_time);
  EXPECT_EQ(status.sent_number, 7);
  EXPECT_EQ(status.historic_data, "keep");

  // Historic data holding its own closing tag is cut there.
  status = start;
  AlertStatus odd;
  odd.historic_data = "a</historic_data>b";
  // The text carries historic_data as it is, so the parser stops at the first closing tag and
  // keeps only "a".
  ParseStatusText(StatusText(odd), &status);
  EXPECT_EQ(status.historic_data, "a");
}

TEST(StatusFile, FileIsEncipheredAndMissingFileLeavesStatus) {
  // Keys the cipher contexts with a fixed phrase, so the write and the read below use the same
  // key.
  KeyCipherContexts("status-test-installation");
  test::TempDir dir;
  const std::string path = dir.File("alert_x.pts.sts");
  AlertStatus status;
  status.state = 1;
  status.sent_number = 3;
  status.sent_ones = "1,2,";
  std::string error;
  ASSERT_TRUE(WriteStatusFile(RealDisk(), path, status, &error)) << error;
  const std::string raw = test::ReadWhole(path);
  // The enciphered file comes in whole 8-byte blocks, and the plain element name must not show in
  // it.
  EXPECT_EQ(raw.size() % 8, 0u);
  EXPECT_EQ(raw.find("alertstatus"), std::string::npos);

  AlertStatus back;
  ASSERT_TRUE(ReadStatusFile(RealDisk(), path, &back));
  EXPECT_EQ(back, status);

  AlertStatus untouched;
  untouched.sent_number = 9;
  // A missing file returns false and leaves the caller's status, here sent_number 9, as it was.
  EXPECT_FALSE(ReadStatusFile(RealDisk(), dir.File("missing.sts"), &untouched));
  EXPECT_EQ(untouched.sent_number, 9);
}

}  // namespace
}  // namespace vlm
