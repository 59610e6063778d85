// The history page of a notification: the runs recorded with their time,
// outcome and stored size, two versions compared (inline or side by side,
// markup kept or stripped, words marked inside replaced lines), the picked
// values as a table and, for numbers, plots drawn by the program's own copy
// of uPlot; downloads of the values (CSV) and of any version. Everything
// read from the history database is shown escaped, whatever its bytes; a
// version over 1 MB is not compared here (the page says so and offers it
// for download). A database that cannot be read gives a page saying why.
#pragma once

#include <string>
#include <string_view>

#include "ui/page_context.h"

namespace vlm {

struct HistoryPages {
  UiHandler page;        // GET ?a=&b=&view=inline|side&markup=keep|strip
  UiHandler values_csv;  // GET: time,tag,value
  UiHandler version;     // GET (version number): the stored data as a file
};

// `context` must outlive the handlers.
HistoryPages MakeHistoryPages(PageContext& context);

// The bytes as HTML text: valid UTF-8 escaped as it reads, control bytes
// other than tab and every byte that is not UTF-8 shown as \xHH.
std::string EscapeAnyBytes(std::string_view bytes);

}  // namespace vlm
