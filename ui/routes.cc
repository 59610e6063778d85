/*
 * Builds the main window's route list. Each page module is made once from the shared context, and
 * its handlers are placed under path patterns assembled from a few common pieces. The list is
 * returned in the order the server registers it, and each pattern has to match the whole path.
 */
#include "ui/routes.h"

#include "ui/config_wizard_pages.h"
#include "ui/create_pages.h"
#include "ui/delivery_pages.h"
#include "ui/history_pages.h"
#include "ui/maintenance_pages.h"
#include "ui/property_pages.h"
#include "ui/push_forms.h"
#include "ui/settings_pages.h"
#include "ui/setup_pages.h"
#include "ui/test_run_pages.h"
#include "ui/ui_events.h"

namespace vlm {

// Each Make function runs once per call here, and the handlers it returns are copied into the
// routes; any handler left empty drops its address from the table.
std::vector<UiRoute> MainWindowRoutes(PageContext& context, const ListPages& list) {
  const CreateWizardPages create = MakeCreateWizardPages(context);
  const PropertySheetPages sheet = MakePropertySheetPages(context);
  const SettingsPages settings = MakeSettingsPages(context);
  const MaintenancePages upkeep = MakeMaintenancePages(context);
  const ImportPages import = MakeImportPages(context);
  const MailSetupPages mail = MakeMailSetupPages(context);
  // The template pages are given the import module's start handler, so import has to be made
  // before them.
  const TemplatePages templates = MakeTemplatePages(context, import.start);
  const HistoryPages history = MakeHistoryPages(context);
  const TestRunPages tests = MakeTestRunPages(context);
  const DeliveryPages delivery = MakeDeliveryPages(context);

  // An id is any run of characters without a slash, so it is exactly one path segment; it is the
  // first capture of every route built on it.
  const std::string alert = R"(/alert/([^/]+))";
  // The tab names are fixed, so an unknown tab matches no sheet route. Because patterns match the
  // whole path, the delivery tab's format and send slots need routes of their own.
  const std::string tab = "/(information|status|schedule|tests|delivery|failure)";
  // A draft address carries two captures: the draft id (letters, digits, hyphens) and a lower-case
  // page name that may contain hyphens.
  const std::string draft = R"(/create/([A-Za-z0-9-]+)/([a-z-]+))";
  // Wizard ids are 1 to 64 letters, digits and hyphens; the same limit is used for test results,
  // handed imports, mail setup and wizard frames.
  const std::string wizard = R"(/wizard/([A-Za-z0-9-]{1,64}))";
  constexpr auto kGet = UiRoute::kGet;
  constexpr auto kPost = UiRoute::kPost;
  // A look file is one segment with one of five extensions, the extension being a second capture.
  // A history version is at most 18 digits, which always fits a signed 64-bit integer. kHealthPath
  // is the only route whose pattern is a named constant.
  return {
      // The notification list and what the server answers itself.
      {kGet, "/", list.list},
      {kGet, R"(/look/([A-Za-z0-9_-]+\.(css|js|svg|png|ico)))", list.look},
      {kPost, alert + "/(enable|disable|delete|duplicate)", list.command},
      {kPost, alert + "/test", tests.run},
      {kGet, alert + R"(/test/([A-Za-z0-9-]{1,64}))", tests.result},
      {kGet, alert + "/export", list.export_file},
      {kGet, alert + "/row", list.list_row},
      {kGet, alert + "/log", list.run_log},
      {kGet, alert + "/schedule", list.schedule_sheet},
      {kPost, alert + "/schedule", list.schedule_submit},
      {kGet, "/activity", list.activity},
      {kPost, "/exit", list.exit},
      // The new-notification wizard.
      {kGet, "/create", create.start},
      {kGet, draft, create.show},
      {kPost, draft, create.submit},
      // The property sheets.
      {kGet, alert + "/properties", sheet.first_tab},
      {kGet, alert + "/properties" + tab, sheet.show},
      {kPost, alert + "/properties" + tab, sheet.submit},
      {kGet, alert + "/properties/delivery/(format|send)", sheet.show_slot},
      {kPost, alert + "/properties/delivery/(format|send)", sheet.submit_slot},
      // A notification's run history.
      {kGet, alert + "/history", history.page},
      {kGet, alert + R"(/history/values\.csv)", history.values_csv},
      {kGet, alert + R"(/history/version/([0-9]{1,18}))", history.version},
      // A push sender's "Send a test message", from the wizard or the sheets.
      {kPost, "/push-test", MakePushTestHandler(context)},
      // The settings pages.
      {kGet, "/settings", settings.first},
      {kGet, "/settings/(delivery|logs|email|notifications|preferences)", settings.show},
      {kPost, "/settings/(delivery|logs|email|notifications|preferences)", settings.save},
      // Pop-up alerts pushed to open pages.
      {kGet, "/events", MakeEventStream(context)},
      {kPost, "/popups/close", MakePopupCloser(context)},
      // The update notice, information boxes and publisher updates.
      {kGet, "/update-notice", upkeep.update_notice},
      {kPost, "/update-notice/upgrade", upkeep.upgrade},
      {kPost, "/update-notice/dismiss", upkeep.dismiss_update},
      {kPost, R"(/infobox/([0-9]+))", upkeep.close_infobox},
      {kGet, "/tour", upkeep.tour},
      {kGet, "/publisher-updates", upkeep.publisher_updates},
      {kPost, alert + "/publisher-update", upkeep.publisher_update},
      // Imports and the configuration wizards they carry.
      {kGet, "/import", import.show},
      {kPost, "/import", import.upload},
      {kPost, "/import/url", import.from_address},
      {kPost, "/import/confirm", import.confirm},
      {kGet, R"(/import/handed/([A-Za-z0-9-]{1,64}))", import.handed},
      {kGet, wizard, import.show_wizard},
      {kGet, wizard + "/state", import.wizard_state},
      {kPost, wizard + "/page", import.answer_page},
      {kPost, wizard + "/cancel", import.cancel_wizard},
      {kPost, wizard + "/resume", import.resume_wizard},
      // The prefix is the one IsWizardFramePath lets past the cookie check.
      {UiRoute::kFrame, R"(/wizard-frame/([A-Za-z0-9-]{1,64})/([^/]+))", import.frame},
      // Notifications from the built-in templates.
      {kGet, "/setup/mail", mail.open},
      {kPost, R"(/setup/mail/([A-Za-z0-9-]{1,64}))", mail.submit},
      {kGet, "/templates", templates.list},
      {kGet, "/templates/reminder", templates.reminder},
      {kPost, "/templates/reminder", templates.create_reminder},
      {kPost, R"(/templates/service/(\d{1,2}))", templates.create_service},
      // The delivery log and the outbox; the health check, which the server
      // lets past the token check.
      {kGet, "/delivery", delivery.log},
      {kPost, R"(/delivery/(\d{1,20})/(retry|discard))", delivery.command},
      {kGet, kHealthPath, delivery.health},
  };
}

}  // namespace vlm
