// The XML declaration every part of the written package starts with. The
// package's namespaces, relationship types and media types are the
// workbook reader's (parser/xlsx/package_names.h).
#pragma once

#include <string_view>

namespace tovren::xlsx_export {

inline constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace tovren::xlsx_export
