// The namespace-scope stack (see namespace_scopes.h). Lookups walk the
// bindings from the innermost outwards; documents declare few prefixes.
#include "parser/xml/namespace_scopes.h"

namespace tovren::xml {

// Keeps bindings in one flat stack where declare appends and resolve searches from the newest, so
// an inner declaration hides an outer one. Each change moves the generation, which tells holders
// of earlier results to resolve again.
bool NamespaceScopes::declare(std::string_view prefix, std::string_view raw_value) {
  if (prefix == "xmlns") return false;
  if (prefix == "xml") {
    if (raw_value != kXmlNamespace) return false;
  } else if (raw_value == kXmlNamespace || raw_value == kXmlnsNamespace) {
    return false;
  }
  if (!prefix.empty() && raw_value.empty()) return false;
  bindings_.push_back(Binding{std::string(prefix), std::string(raw_value)});
  ++generation_;
  return true;
}

std::optional<std::string_view> NamespaceScopes::resolve(std::string_view prefix, bool use_default) const {
  if (prefix.empty() && !use_default) return std::nullopt;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) {
      // An empty default binding ends the search, so it also hides an outer default namespace.
      if (prefix.empty() && it->value.empty()) return std::nullopt;
      return std::string_view(it->value);
    }
  }
  // Reached for xml unless a document declared it, which declare permits only with this same
  // value.
  if (prefix == "xml") return kXmlNamespace;
  if (prefix == "xmlns") return kXmlnsNamespace;
  return std::nullopt;
}

void NamespaceScopes::clear() {
  bindings_.clear();
  bindings_.shrink_to_fit();
  ++generation_;
}

}  // namespace tovren::xml
