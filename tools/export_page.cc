/*
 * Builds static HTML pages as strings, with the style and the filter script inline, and leaves the
 * writing to the caller. The pieces must be joined in order, because PageStart and TableStart
 * leave elements open that PageEnd and TableEnd close, with the rows in between. Stored CP437 text
 * enters through AppendHtmlStored and UTF-8 text through HtmlUtf8; both pass markup characters to
 * Escape. No state is kept between calls.
 */
#include "tools/export_page.h"

#include <cstdio>

#include "bbsdata/display_text.h"
#include "platform/console.h"
#include "platform/printable_text.h"

namespace {

// Both quote characters are replaced too, so the result also fits inside a quoted attribute value.
void Escape(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
  }
}

// Fixed layout: the widths come from the <col>s, never from the content, so
// every table has the same columns and a long word cannot widen one.
// [hidden] must win over the narrow layout's display:flex.
const char kStyle[] =
    "body{font-family:sans-serif;line-height:1.4;margin:0 auto;max-width:60em;padding:0 .6em;"
    "overflow-wrap:break-word}\n"
    "table{border-collapse:collapse;width:100%;table-layout:fixed}\n"
    "col.name{width:9em}col.size{width:4.2em}col.date{width:6.6em}\n"
    "th,td{text-align:left;vertical-align:top;padding:.25em .4em;border-bottom:1px solid #ccc;"
    "min-width:0}\n"
    ".size{text-align:right;white-space:nowrap}.date{white-space:nowrap}\n"
    "td.name{overflow-wrap:anywhere}\n"
    ".made,.sum,.top{color:#555}.unreadable{color:#a00;font-weight:bold}\n"
    "input{font-size:1em;width:100%;max-width:20em;box-sizing:border-box}\n"
    "[hidden]{display:none!important}\n"
    "@media (max-width:40em){\n"
    "table,thead,tbody,tr,th,td{display:block}colgroup{display:none}\n"
    "tr{display:flex;flex-wrap:wrap;border-bottom:1px solid #ccc;padding:.2em 0}\n"
    "th,td{border:0;padding:.1em .4em}\n"
    ".name{flex:1 1 0}.desc{flex:0 0 100%;box-sizing:border-box}\n"
    "}\n";

// Narrows the rows of the tables (and the items of a table of contents) to
// those holding every word typed, in any letter case.
const char kFilterScript[] =
    "<script>\n"
    "(function(){var f=document.getElementById('filter');f.hidden=false;\n"
    "var rows=document.querySelectorAll('tbody tr,nav li');\n"
    "f.querySelector('input').addEventListener('input',function(){\n"
    "var words=this.value.toLowerCase().split(/\\s+/).filter(Boolean);\n"
    "rows.forEach(function(r){var t=r.textContent.toLowerCase();\n"
    "r.hidden=!words.every(function(w){return t.indexOf(w)>=0;});});});})();\n"
    "</script>\n";

}  // namespace

void AppendHtmlStored(std::string& out, const std::string& cp437) {
  // Most texts hold no escape, no '[' and no backslash: one pass then.
  const bool marked = cp437.find_first_of("\x1b[\\") != std::string::npos;
  // Sequences span several bytes, so they must go before the loop below, which sees one byte at a
  // time.
  const std::string clean =
      marked ? WithoutColourCodes(WithoutAnsiSequences(cp437)) : std::string();
  for (char c : marked ? clean : cp437) {
    const unsigned char b = static_cast<unsigned char>(c);
    // The unsigned copy matters: where char is signed, c itself would never reach 128. A non-ASCII
    // character takes at least two bytes in UTF-8, so a shorter result means no conversion, and
    // the byte's number is written instead, as in &#155; for 0x9B.
    if (b >= 128) {
      const std::string u = Cp437ToUtf8(std::string(1, c));
      out += u.size() > 1 ? u : "&#" + std::to_string(b) + ";";
    } else if (IsControlByte(c)) {
      out += '?';
    } else {
      Escape(out, c);
    }
  }
}

std::string HtmlStored(const std::string& cp437) {
  std::string out;
  AppendHtmlStored(out, cp437);
  return out;
}

// Going byte by byte is fine for UTF-8: the bytes of a multi-byte character are all 128 or more
// and never match a character Escape replaces.
std::string HtmlUtf8(const std::string& text) {
  std::string out;
  for (char c : PrintableText(text)) Escape(out, c);
  return out;
}

std::string ShortSize(int64_t bytes) {
  static const char kUnits[] = "BKMGTP";
  double v = static_cast<double>(bytes < 0 ? 0 : bytes);
  int unit = 0;
  // Dividing starts at 1000, not 1024, so 999 gives "999B" but 1000 becomes 0.98 and gives "1.0K".
  // The limit of 5 keeps the index on the last letter, P.
  while (v >= 1000 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%lldB", static_cast<long long>(bytes < 0 ? 0 : bytes));
  } else {
    // From 9.95 on, one decimal would round up to "10.0", so the decimal is dropped: 10240 bytes
    // give "10K", 1536 give "1.5K".
    std::snprintf(text, sizeof text, v < 9.95 ? "%.1f%c" : "%.0f%c", v, kUnits[unit]);
  }
  return text;
}

std::string SizeSpan(int64_t bytes) {
  return "<span title=\"" + GroupThousands(bytes) + " bytes\">" + ShortSize(bytes) + "</span>";
}

// The title is inserted as it stands, so the caller must have escaped it.
std::string PageStart(const std::string& titleHtml) {
  return std::string(
             "<!DOCTYPE html>\n"
             "<html lang=\"en\">\n"
             "<head>\n"
             "<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>") +
         titleHtml + "</title>\n<style>\n" + kStyle +
         "</style>\n"
         "</head>\n"
         "<body id=\"top\">\n";
}

// Hidden until the script in PageEnd shows it, so without scripting no dead box appears. That
// script uses the element unchecked, so a page needs both.
const char* FilterBox() {
  return "<p id=\"filter\" hidden><label>Filter <input type=\"search\" "
         "placeholder=\"name or words\"></label></p>\n";
}

// The script collects the rows once, when it runs, so it has to follow all tables.
std::string PageEnd() { return std::string(kFilterScript) + "</body>\n</html>\n"; }

// The last column has no width and takes what remains. The filter only looks at tbody rows, so the
// heading stays visible.
std::string TableStart() {
  return "<table>\n<colgroup><col class=\"name\"><col class=\"size\"><col class=\"date\"><col>"
         "</colgroup>\n<thead><tr><th class=\"name\">Name</th><th class=\"size\">Size</th>"
         "<th class=\"date\">Date</th><th class=\"desc\">Description</th></tr></thead>\n<tbody>\n";
}

// Cells must keep TableStart's column order. Unlike name and description, date is added unescaped.
void AppendTableRow(std::string& out, const std::string& name, int64_t bytes,
                    const std::string& date, const std::string& description) {
  out += "<tr><td class=\"name\">";
  AppendHtmlStored(out, name);
  out += "</td><td class=\"size\" title=\"";
  out += GroupThousands(bytes);
  out += " bytes\">";
  out += ShortSize(bytes);
  out += "</td><td class=\"date\">";
  out += date;
  out += "</td><td class=\"desc\">";
  AppendHtmlStored(out, description);
  out += "</td></tr>\n";
}

const char* TableEnd() { return "</tbody>\n</table>\n"; }
