// The instances of nlohmann::ordered_json (the project's Json) that nearly
// every file of the project and of its tests uses: the value type itself,
// its serializer and its DOM parsers over string, character and stream
// input. Left to each translation unit, they made up most of the compiler's
// work and output in every file that parses or dumps a value (a tenth of a
// megabyte of code for a short test); the precompiled headers declare them
// here and json_instances.cpp compiles them once, into the library
// tovren_json_instances that every target reusing a precompiled header links
// (cmake/TovrenTargets.cmake). The code is the library's own, unchanged.
#pragma once

#include <istream>
#include <nlohmann/json.hpp>
#include <string>

// `kind` extern: the declarations; empty: the definitions.
#define TOVREN_JSON_INSTANCES(kind)                                                                          \
  kind template class nlohmann::basic_json<nlohmann::ordered_map>;                                          \
  kind template class nlohmann::detail::serializer<nlohmann::ordered_json>;                                 \
  kind template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;                        \
  kind template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;               \
  kind template class nlohmann::detail::lexer<                                                              \
      nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;      \
  kind template class nlohmann::detail::parser<                                                             \
      nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;      \
  kind template class nlohmann::detail::lexer<nlohmann::ordered_json,                                       \
                                              nlohmann::detail::iterator_input_adapter<const char*>>;       \
  kind template class nlohmann::detail::parser<nlohmann::ordered_json,                                      \
                                               nlohmann::detail::iterator_input_adapter<const char*>>;      \
  kind template class nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::input_stream_adapter>; \
  kind template class nlohmann::detail::parser<nlohmann::ordered_json, nlohmann::detail::input_stream_adapter>;

TOVREN_JSON_INSTANCES(extern)
