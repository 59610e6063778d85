/*
 * Maps numeric message ids to fixed English texts: prompts, log lines and printf-style format
 * strings with %s and %d conversions. The texts live in a constexpr array sorted by id, whose
 * order is checked at compile time, and Message finds an id by binary search. An id missing from
 * the table yields an empty string rather than null, so the result can always be used as a C
 * string.
 */
#include "platform/messages.h"

#include <algorithm>
#include <iterator>

namespace vlm {
namespace {

// One table row; an aggregate, so the whole table can be a constexpr array that IsSorted can
// examine at compile time.
struct Entry {
  // Ids need not be contiguous: the table has gaps and separate blocks (hundreds, 2000s, 2100s,
  // 3000s), which works because lookup searches rather than indexes. Only ids must be unique; two
  // ids may share a text, as 552 and 2213 both do.
  int id;
  // Points to a string literal with static storage, so the pointer Message returns stays valid for
  // the whole run. Many texts carry printf conversions (%s, %d, %-2.2d) and \r\n line ends; the
  // number and kind of conversions in a text must match the arguments each caller formats it with.
  const char* text;
};

// Sorted by id.
constexpr Entry kMessages[] = {
    {103, "Please enter a valid URL!"},
    {106, "The system is out of memory. Please close some of the applications and retry."},
    {108, "Keyword to search :"},
    {109, "Comma separated Keywords :"},
    {110, "Number needs to be less than :"},
    {111, "Number needs to be bigger than :"},
    {112, "Data needs to be equal to :"},
    {113, "Increment needs to be at least :"},
    {114, "Decrement needs to be at least :"},
    {115, "Data should be different than :"},
    {116, "The condition value needs to be specified. Please enter a value."},
    {117,
     "For this type of condition you need to specify tag information. Please specify an XML tag to extract the data."},
    {118, "%d- Test for existence of keyword \r\n\t\"%s\""},
    {119, "%d- Test for existence of any of keyword(s) \r\n\t\"%s\""},
    {120, "%d- Test for a change in content"},
    {121, "to be equal to \"%s\"\r\n"},
    {122, "to be inequal to \"%s\"\r\n"},
    {123, "to be bigger than %s\r\n"},
    {124, "to be less than %s\r\n"},
    {125, "to increase at least %s\r\n"},
    {126, "to decrease at least %s\r\n"},
    {127, ", use data enclosed between  \"%s\" and \"%s\"\r\n"},
    {128, "%d- Test the data enclosed between  \"%s\" and \"%s\"\r\n\t"},
    {129, "You already have the exact condition set up."},
    {131, "Please specify a tag name to extract message data. "},
    {150, "Notification %s test : No data was found  between tags %s and %s."},
    {151, "Notification %s test : Test for existence of keyword \"%s\" in the data failed."},
    {152,
     "Notification %s test : Test for existence of any of the keywords \"%s\" in the data failed."},
    {153,
     "Notification %s test : Test for keywords \"%s\" success : Keyword \"%s\" was found in the data."},
    {161, "Notification %s test : Test for equivalence to \"%s\" failed."},
    {162, "Notification %s test : The necessary tag \"%s\" could not be found in the data."},
    {163, "Notification %s test : Test for inequivalence to \"%s\" failed."},
    {164, "Notification %s test : Test for being greater than \"%s\" failed."},
    {165, "Notification %s test : Test for being less than \"%s\" failed."},
    {166, "Notification %s test : No change was detected."},
    {167, "Notification %s test : Test for the increment amount %s failed. (%s --> %s)"},
    {169, "Notification %s test : Test for the decrement amount %s failed. (%s --> %s)"},
    {174, "Invalid mail destination."},
    {175, "Invalid URL was used."},
    {176, "Unable to make Internet connection."},
    {177, "Unable to open the Internet site."},
    {178, "Unable to create an Internet session."},
    {180, "Please recheck the email addresses you entered."},
    {213, "Unable to send the email."},
    {214, "Unable to connect to the mail server."},
    {228,
     "Alaska Communications\tmsg.acsalaska.com\r\n"
     "Alltel\tmessage.alltel.com\r\n"
     "AT&T\ttxt.att.net\r\n"
     "Bell Canada\ttxt.bell.ca\r\n"
     "Boost Mobile\tsms.myboostmobile.com\r\n"
     "C Spire\tcspire1.com\r\n"
     "Cellcom\tcellcom.quiktxt.com\r\n"
     "Consumer Cellular\tmailmymobile.net\r\n"
     "Cricket Wireless\tsms.cricketwireless.net\r\n"
     "Fido\tfido.ca\r\n"
     "Google Fi\tmsg.fi.google.com\r\n"
     "Koodo Mobile\tmsg.koodomobile.com\r\n"
     "Metro by T-Mobile\tmymetropcs.com\r\n"
     "MTS\ttext.mts.net\r\n"
     "Nextel\tmessaging.nextel.com\r\n"
     "Page Plus Cellular\tvtext.com\r\n"
     "Republic Wireless\ttext.republicwireless.com\r\n"
     "Rogers Wireless\tpcs.rogers.com\r\n"
     "SaskTel\tsms.sasktel.com\r\n"
     "Sprint\tmessaging.sprintpcs.com\r\n"
     "T-Mobile\ttmomail.net\r\n"
     "Telus Mobility\tmsg.telus.com\r\n"
     "Ting\tmessage.ting.com\r\n"
     "Tracfone\tmmst5.tracfone.com\r\n"
     "U.S. Cellular\temail.uscc.net\r\n"
     "Verizon Wireless\tvtext.com\r\n"
     "Videotron\ttexto.videotron.ca\r\n"
     "Virgin Mobile Canada\tvmobile.ca\r\n"
     "Virgin Mobile USA\tvmobl.com\r\n"
     "Xfinity Mobile\tvtext.com\r\n"},
    {311, "This is Velmorant SMS test message."},
    {314, "Successfully sent the SMS message."},
    {315, "Unable to send the SMS message. Please check the phone number, the carrier's gateway and the user name and password."},
    {359, "Tests to be performed (in order)"},
    {476, "This test is not available to change and will be ignored during the data validation."},
    {482, "Please enter a valid email address (for example name@example.com)."},
    {483, "Unable to send the mail through web transport."},
    {552, "Builds a simple message text"},
    {553, "Builds the alert message using a file"},
    {557, "Uses the file \"%s\" as the alert message"},
    {558, "The gathered information is used as the alert message (without formatting)"},
    {559, "A customized text is used as alert message"},
    {560, "The gathered information is formatted to build an alert message"},
    {561, "Sends email"},
    {563, "Sends email to: %s"},
    {573, "Unable to load the plugin component"},
    {588, "The plugin was not loaded."},
    {589, "The plugin does not have the proper interface implemented."},
    {591, "-Testing the information-\r\n"},
    {594, "Unable to attach the data in the mail."},
    {595, "Unable to find the mail server."},
    {596, "Sent the email successfully."},
    {598, "\r\nData fits the configured criteria.\r\n"},
    {602, "Unable to read the file %s."},
    {620, "Does nothing"},
    {621, "Does nothing"},
    {627, "Addition of the component failed:\r\n%s"},
    {628, "The required tag \"%s\" is missing."},
    {629, "The component was added successfully.The component's description is:\r\n\r\n%s"},
    {630, "Unable to open the plugin registration file."},
    {644, "Sends text messages (SMS) to wireless devices"},
    {645, "Posts the alert message to the web site %s"},
    {646, "The output of the post operation is:\r\n%s"},
    {647, "Please enter the path of the application."},
    {649, "Runs %s"},
    {650, "Unable to save the data into the file %s."},
    {651, "Unable to run the application/script, %d."},
    {652, "Opens %s"},
    {653, "Unable to open %s, %d."},
    {654, "Please enter the phone number with its area code, digits only (at least 10 digits)."},
    {655, "Sends text message (SMS) to the device %s"},
    {656, "Invalid phone number was passed."},
    {657, "Please enter the SMS gateway of your carrier (for example vtext.com), or pick your carrier with Find."},
    {659, "Unable to send text message to the following address %s."},
    {661, "The test message could not be sent. Please check the phone number and the carrier."},
    {662, "A test message was sent to your device. Did you receive it?"},
    {663, "Please select your carrier"},
    {665, "OR Conditions to be performed"},
    {666, "No data available to validate."},
    {667, "The validation OR test #%d was succeeded."},
    {669, "Unable to send the http request."},
    {671, "Note: Message was attached as a file."},
    {677, "The plug-in was already installed."},
    {681, "The settings have not been tested with a test message. Do you want to finish anyway?"},
    {682, "Formatting error occured for the following formatting data: %s\n"},
    {683, "Unable to form the formatting list.\n"},
    {684, "Unable to format the input data.\n"},
    {685, "Specified formatting information is not valid.\n%s"},
    {686, "Problems in the formatting group:\n%s."},
    {687, "No formatting group could be found."},
    {688, "Advancely formats the input data"},
    {690, "Unable to find any match for the regular expression, %s.\r\n"},
    {691, "Following match found in the data for the specified regular expression: %s\r\n"},
    {692, "Tests for the existence of regular expression: %s"},
    {693, "Please provide a regular expression."},
    {695, "Application exitted with the return value: %d"},
    {696, "Notification test : No data was found to be extracted."},
    {705, "Not operation caused the test to fail.\r\n"},
    {706, "Applying not operation to: %s"},
    {707, "Not of the test: %s"},
    {710, "Alert"},
    {713, "Formats data using XSL "},
    {714, "Unable to load the XML document: %s"},

    {2001, "Success: Saved the alert %s."},
    {2002, "Failed: Alert file is malformed; tag %s has problems."},
    {2003, "Successfully loaded the alerter!"},
    {2004, "Wizard cancelled!"},
    {2005, "File changed!"},
    {2006, "Velmorant"},

    {2101, "Gets processed every %d day(s)"},
    {2102, "Gets processed every weekday"},
    {2103, "Gets processed every %d week(s) on -"},
    {2104, "Gets processed day %d of every %d month(s)"},
    {2105, "Gets processed every %s %d"},
    {2106, "Gets processed the %s %s of every %d month(s)"},
    {2107, "Gets processed the %s %s of %s"},
    {2108, "Invalid recurrence pattern"},
    {2109, " effective %-2.2d/%-2.2d/%d until %-2.2d/%-2.2d/%d"},
    {2110, " effective %-2.2d/%-2.2d/%d"},
    {2111, " effective %-2.2d/%-2.2d/%d until %-2.2d/%-2.2d/%d for %d occurence(s)"},
    {2112, " at %-2.2d:%-2.2d:%-2.2d"},
    {2113, " from %-2.2d:%-2.2d:%-2.2d to %-2.2d:%-2.2d:%-2.2d"},

    {2121, "Invalid day frequency was specified.\n Please change recurrence pattern accordingly."},
    {2122, "End time needs to be later than start time.\nPlease change recurrence pattern accordingly."},
    {2123, "End date needs to be equal to or bigger than start date.\nPlease change recurrence pattern accordingly."},
    {2124, "At least one day needs to be picked for weekly recurrence.\nPlease change recurrence pattern accordingly."},
    {2125, "Invalid recurrence pattern for monthly type.\nPlease change recurrence pattern accordingly."},
    {2126, "Some months have fewer than %d days. For these months the occurence will be ignored."},
    {2127, "Recurrence frequency needs to be bigger than 0.\nPlease change recurrence pattern accordingly."},
    {2128, "Invalid day was specified for yearly type.\nPlease change recurrence pattern accordingly."},

    {2200, "Please select how the information should be gathered from the list below."},
    {2201, "Please pick the test that needs to be performed from the list below."},
    {2202, "Please pick how the information should be formatted from the list below."},
    {2203, "Please pick the delivery method from the list below."},

    {2210, "Gets the information from an Internet address"},
    {2211, "Gets the information from multiple web pages"},
    {2212, "Gets the information from a file"},
    {2213, "Builds a simple message text"},
    {2214, "Builds the alert message using a file"},
    {2215, "Advancely formats the input data"},
    {2216, "Formats data using XSL "},
    {2217, "Sends email"},
    {2218, "Pops up a message box on the desktop"},
    {2219, "Sends alert using multiple delivery methods"},
    {2220, "Runs application/script"},
    {2221, "Opens a file with the associated program"},
    {2222, "Opens a web page in the browser"},
    {2223, "Posts data to a web site"},
    {2224, "Sends text messages (SMS) to wireless devices"},
    {2225, "Tests OR conditions"},
    {2226, "Tests for the existence of a regular expression"},
    {2227, "Runs an application/script to test input data"},

    {2300, "Processing the alerter - %s"},
    {2301, "Skipping the processing of the alerter, because less than %d minutes was passed since the last time it was sent.\r\n"},
    {2302, "-Getting the information-\r\n"},
    {2303, "Unable to gather the information : %s"},
    {2304, "\r\n-Retrying (%d) to get the information-\r\n"},
    {2305, "\r\nInformation was gathered successfully.\r\n"},
    {2306, "Information gathered : %s"},
    {2307, "-Building the alert message-\r\n"},
    {2308, "\r\nAlert information was built successfully.\r\n"},
    {2309, "Unable to build the alert message : %s"},
    {2310, "-Sending the alert-\r\n"},
    {2311, "Duplicate check - Exact same data was sent previously."},
    {2312, "Unable to send the alert : %s"},
    {2313, "\r\n-Retrying (%d) to send-\r\n"},
    {2314, "\r\nAlert was sent successfully.\r\n\r\n"},
    {2315, "Unable to process the alerter (%s) for the following reason:\r\n "},
    {2316, "-Sending failure notice for the alerter-"},
    {2317, "Unable to send failure notice: %s"},
    {2318, "Failure notice (%s)"},
    {2319, "Notification test : built-in test type %d is not available."},

    {2400, "Gets the information from the web site: %s"},
    {2401, "Gets the information from the file: %s"},
    {2402, "Please enter full path of a file!"},
    {2403, "Please enter the application path to run."},
    {2404, "The specified application %s could not be found.\nDo you still want to keep your setting?"},
    {2405, "The specified file does not seem to exist.\nWould you still want to keep the setting?"},

    {2500, "Cannot resolve %s: %s"},
    {2501, "Cannot connect to %s: %s"},
    {2502, "%s does not offer STARTTLS"},
    {2503, "%s refused STARTTLS: %s"},
    {2504, "TLS handshake with %s failed: %s"},
    {2505, "TLS set-up failed: %s"},
    {2506, "Encoding took %dms\n"},

    {2660, "the XSL document, line %d: %s"},
    {2661, "the data, line %d: %s"},
    {2662, "Empty URL was specified."},
    {2663, "No URL level was specified."},
    {2664, "Invalid URL information was specified.\n%s"},

    {2700, "The file %s is too large to gather (2 GB at most)."},

    {2900, "Velmorant is already running; it was asked to show itself."},
    {2901, "Another start asked Velmorant to show itself."},
    {2902, "Are you sure that you want to uninstall Velmorant Alerter?"},
    {2903, "uninstalling needs a confirmation: run it on a terminal or add --yes"},
    {2904, "Nothing was uninstalled."},
    {2905, "Stopped the running instance."},
    {2906, "The running instance did not stop within 10 seconds; uninstalling anyway."},
    {2907, "Removed the settings (%s in %s)."},
    {2908, "Removed the autostart entry %s."},
    {2909, "Removed %s."},
    {2910, "Kept %s: it holds files that Velmorant did not make; only Velmorant's files were removed from it."},
    {2911, "Kept %s: it is not a folder of Velmorant's own; only Velmorant's files were removed from it."},
    {2912, "Cannot remove %s: %s"},
    {2913, "Skipped the installer step (msiexec /x %s): this system has no installer database. Remove the program files the way you installed them."},
    {2914, "Velmorant Alerter was uninstalled."},
    {2915, "Velmorant Alerter was uninstalled, except for what could not be removed (see above)."},
    {2916, "the running instance did not end within %d seconds"},

    {3000, "This page needs the key that Velmorant printed when it started. Open that address once in this browser."},
    {3001, "Requests from other web sites are refused."},
    {3002, "The request did not carry the installation's key; nothing was changed."},
    {3003, "There is no notification %s."},
    {3004, "The notification %s was enabled."},
    {3005, "The notification %s was disabled."},
    {3006, "The notification %s was deleted."},
    {3007, "Copy of %s"},
    {3008, "The notification %s was copied."},
    {3009, "Unable to save the notification: %s"},
    {3010, "The file is too large for a notification (at most %d bytes)."},
    {3011, "Please choose a notification file (*.vlm) to import."},
    {3012, "This import is no longer waiting; please upload the file again."},
    {3013, "Please enter the dates as year-month-day and the times as hours:minutes:seconds."},
    {3014, "The number of occurrences needs to be between 1 and 999."},
    {3015, "The schedule of %s was saved."},
    {3016, "The notification is too large to export (at most %d bytes)."},
    {3017, "Velmorant is stopping. You can close this page."},
    {3018, "The plug-in %s is not installed; this step cannot run."},
    {3019, "Runs the program %s"},
    {3020, "Runs the program %s with the parameters %s"},
    {3021, "Opens %s with its associated program"},
    {3022, "Writes the file %s when imported"},
    {3023, "Deleting the notification removes the file %s"},
    {3024, "Uses the external plug-in %s (%s)"},
    {3025, "Plays the sound file %s"},
    {3026, "The alert was sent."},
    {3027, "Nothing was sent: the send period, a test or the duplicate check held the alert back."},
    {3028, "The run failed; the failure notice went out when one is set up."},
    {3029, "It runs no program and opens no file."},
    {3030, "There is no such page."},
    {3031, "The request is too large."},
    {3032, "Something went wrong while handling the request."},
    {3033, "Delete the notification %s? This cannot be undone."},
    {3034, "There are no notifications yet. Import one from a *.vlm file."},
    {3035, "Nothing was logged today."},
    {3036, "The configuration is too long."},
};

// Checks each adjacent pair, so one test covers both order and repeats: rows 620 and 621 pass
// because 620 < 621, while two rows with id 620 would fail on 620 >= 620 just as a row out of
// order would.
constexpr bool IsSorted() {
  // Starting at 1 compares every row with the one before it; a table of one row would pass without
  // any comparison.
  for (size_t i = 1; i < std::size(kMessages); ++i) {
    if (kMessages[i - 1].id >= kMessages[i].id) return false;
  }
  return true;
}
// Checked by the compiler, so a row added out of place or a reused id stops the build. lower_bound
// depends on this order: on an unsorted table it could land past the wanted row and Message would
// return an empty string for an id that is present.
static_assert(IsSorted(), "message table must be sorted by id without repeats");

}  // namespace

// Logarithmic in the table size, with no allocation and no shared state written, so calls from
// several threads do not interfere.
const char* Message(int id) {
  // The comparator takes the row first and the id second, the order lower_bound passes them, and
  // yields the first row whose id is not below the key. For 2105 that is row 2105 itself; for
  // 2114, which is absent, it lands on 2121, the next larger id.
  const auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                                   [](const Entry& e, int key) { return e.id < key; });
  // An id past the last row (such as 4000) gives end(), and an id inside a gap (such as 2114)
  // gives a row with another id; both return an empty string, never null. No row holds an empty
  // text, so an empty result always means an unknown id.
  if (it == std::end(kMessages) || it->id != id) return "";
  return it->text;
}

}  // namespace vlm
