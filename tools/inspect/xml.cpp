// tovren-inspect xml PATH [--summary]: opens one file as the XML part opener
// opens a package part (the path is the part name), runs the strict event
// reader over it and prints one JSON object: the events (only their count
// with --summary), or the XlsxError with its code, reason or limit, and
// location. Exits 0 when the part was read to its end, 1 when it was
// refused, 2 on a usage error or a file that cannot be opened.
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "inspect.h"
#include "xlsx_error_json.h"
#include "parser/common/memory_budget.h"
#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::inspect {
namespace {

using json::Json;

std::string_view kind_name(xml::XmlEventKind kind) {
  switch (kind) {
    case xml::XmlEventKind::Start:
      return "start";
    case xml::XmlEventKind::Empty:
      return "empty";
    case xml::XmlEventKind::End:
      return "end";
    case xml::XmlEventKind::Text:
      return "text";
    case xml::XmlEventKind::Char:
      return "char";
    case xml::XmlEventKind::CData:
      return "cdata";
    case xml::XmlEventKind::Eof:
      return "eof";
  }
  return "eof";
}


Json event_json(const xml::XmlEvent& ev) {
  Json out = Json::object();
  out["kind"] = std::string(kind_name(ev.kind));
  switch (ev.kind) {
    case xml::XmlEventKind::Start:
    case xml::XmlEventKind::Empty: {
      out["name"] = std::string(ev.local_name);
      out["namespace"] = ev.namespace_name ? Json(std::string(*ev.namespace_name)) : Json(nullptr);
      Json attrs = Json::array();
      xml::XmlAttributeIterator it = ev.attributes;
      while (auto a = xml::next_attribute(it)) {
        attrs.push_back(Json{{"name", std::string(a->local_name)},
                             {"namespace", a->namespace_name ? Json(std::string(*a->namespace_name)) : Json(nullptr)},
                             {"value", std::string(a->value)}});
      }
      out["attributes"] = std::move(attrs);
      break;
    }
    case xml::XmlEventKind::End:
      out["name"] = std::string(ev.local_name);
      break;
    case xml::XmlEventKind::Text:
    case xml::XmlEventKind::CData:
      out["text"] = std::string(ev.text);
      break;
    case xml::XmlEventKind::Char:
      out["code_point"] = ev.code_point;
      break;
    case xml::XmlEventKind::Eof:
      break;
  }
  return out;
}

int inspect_xml(std::span<const std::string_view> args) {
  std::string path;
  bool summary = false;
  for (const std::string_view a : args) {
    if (a == "--summary") {
      summary = true;
    } else if (path.empty()) {
      path.assign(a);
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fputs("usage: tovren-inspect xml PATH [--summary]\n", stderr);
    return 2;
  }
  xml::FileByteSource source;
  if (!source.open(path)) {
    std::fprintf(stderr, "tovren-inspect: cannot open %s\n", path.c_str());
    return 2;
  }
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  Json out = Json::object();
  out["path"] = path;
  std::uint64_t count = 0;
  Json events = Json::array();
  int status = 0;
  auto reader = xml::open_xml_part(source, path, budget);
  if (!reader) {
    out["error"] = xlsx_error_json(reader.error());
    status = 1;
  } else {
    for (;;) {
      auto ev = xml::next_xml_event(*reader, budget);
      if (!ev) {
        out["error"] = xlsx_error_json(ev.error());
        status = 1;
        break;
      }
      ++count;
      if (!summary) events.push_back(event_json(*ev));
      if (ev->kind == xml::XmlEventKind::Eof) break;
    }
    xml::release_xml_reader(*reader, budget);
  }
  out["event_count"] = count;
  if (!summary) out["events"] = std::move(events);
  out["budget_peak"] = budget.peak;
  std::printf("%s\n", json::dump(out).c_str());
  return status;
}

}  // namespace

TOVREN_INSPECT_COMMAND("xml", "PATH [--summary]", inspect_xml);

}  // namespace tovren::inspect
