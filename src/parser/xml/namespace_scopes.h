// The namespace-scope stack of the event reader: prefix bindings opened by a
// start tag's declarations and closed with its element. Values are kept raw
// (as written between the quotes); the reader normalises a value when it
// resolves a name. The predefined prefixes xml and xmlns are always bound.
//
// Memory: the owner charges 2 x (declared bytes + 32 per declaration) as a
// high-water before a scope is opened, which covers this stack's storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::xml {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

class NamespaceScopes {
 public:
  NamespaceScopes() = default;
  NamespaceScopes(const NamespaceScopes&) = delete;
  NamespaceScopes& operator=(const NamespaceScopes&) = delete;
  NamespaceScopes(NamespaceScopes&&) noexcept = default;
  NamespaceScopes& operator=(NamespaceScopes&&) noexcept = default;

  // Opens a scope and gives its mark, which the owner keeps with the element
  // and hands to close_scope(); declarations follow with declare().
  std::size_t open_scope() const { return bindings_.size(); }
  // Binds a prefix ("" for the default namespace) to a raw value. Gives false
  // for a declaration XML Namespaces forbids: binding or unbinding xmlns,
  // binding xml to another name or another prefix to the xml or xmlns name,
  // and undeclaring a prefix (an empty value for a non-empty prefix).
  bool declare(std::string_view prefix, std::string_view raw_value);
  // Closes the scope opened at `mark` (and any inside it).
  void close_scope(std::size_t mark) {
    if (mark < bindings_.size()) {
      bindings_.resize(mark);
      ++generation_;
    }
  }
  // Changes whenever a binding is added or removed: while it stays the same,
  // every prefix resolves as it did, to the same storage.
  std::uint64_t generation() const { return generation_; }
  // The raw value bound to a prefix; for "" the default namespace when
  // `use_default`, else none. An empty default value means no namespace.
  // The view is valid until the scope that holds it closes.
  std::optional<std::string_view> resolve(std::string_view prefix, bool use_default) const;
  // Forgets everything.
  void clear();

 private:
  struct Binding {
    std::string prefix;
    std::string value;
  };
  std::vector<Binding> bindings_;
  std::uint64_t generation_ = 0;
};

}  // namespace tovren::xml
