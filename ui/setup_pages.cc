/*
 * Registers the import, mail setup and template routes; the template routes reuse the import
 * starter.
 */
#include "ui/setup_pages.h"

namespace vlm {

void AddSetupRoutes(UiRoutes& routes) {
  const ImportStarter start_import = AddImportRoutes(routes);
  AddMailSetupRoutes(routes);
  AddTemplateRoutes(routes, start_import);
}

}  // namespace vlm
