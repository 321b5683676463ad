// Force-included, before anything else, into every C++ file of the fuzz
// configuration (clang 16 with Debian's libc++ 16). It mends the two ways in
// which that standard library falls short of what the project's code relies
// on; the project's own compiler (GCC with libstdc++) never sees it.
//
// 1. std::expected's has-value flag. libc++ 16 declares the union holding the
//    value or the error [[no_unique_address]], so the flag is laid out in the
//    union's tail padding whenever the value or error type has some (a class
//    with default member initialisers ending in a narrower member, such as
//    the key-metadata records, or any std::optional). Its constructors set the
//    flag first and then construct the value or error in place; a trivially
//    copyable type is copied whole, padding included, so the flag ends up
//    holding whatever byte the source's padding held: a value reads as an
//    error, an error as a value, or the flag is no bool at all. That byte is
//    left over from the stack frame the source last lived in, so the outcome
//    depends on what the process ran before. The attribute is switched off
//    for every libc++ header read after this point, which gives the flag a
//    byte of its own. Every C++ file of the configuration reads this header
//    first, so all of them agree on the layout; none of the types laid out
//    with the attribute (std::expected, ranges views, algorithm result
//    structs, shared_ptr array control blocks, the format buffer,
//    counted_iterator) crosses into the compiled libc++ library.
//    The checks below hold the layout for a padded value and a padded error.
//
// 2. std::move_only_function, which libc++ 16 lacks: this supplies the one
//    form the project uses, R(Args...) without qualifiers: a move-only owner
//    of any callable, empty by default and after being moved from.
#pragma once

#include <version>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 180000
#undef _LIBCPP_NO_UNIQUE_ADDRESS
#define _LIBCPP_NO_UNIQUE_ADDRESS
#endif

#if defined(_LIBCPP_VERSION)
#include <cstdint>
#include <expected>

namespace tovren::libcxx_checks {

// Eight bytes of data and seven of tail padding, which clang may reuse for a
// following member of a non-POD class (its default member initialisers make
// it one).
struct TailPadded {
  std::uint64_t wide = 0;
  std::uint8_t narrow = 0;
};
static_assert(sizeof(std::expected<TailPadded, std::uint8_t>) > sizeof(TailPadded),
              "std::expected keeps its has-value flag in the value's padding");
static_assert(sizeof(std::expected<std::uint8_t, TailPadded>) > sizeof(TailPadded),
              "std::expected keeps its has-value flag in the error's padding");
static_assert(sizeof(std::expected<void, TailPadded>) > sizeof(TailPadded),
              "std::expected<void, E> keeps its has-value flag in the error's padding");

}  // namespace tovren::libcxx_checks
#endif

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000 && !defined(__cpp_lib_move_only_function)

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace std {

template <class Signature>
class move_only_function;

template <class R, class... Args>
class move_only_function<R(Args...)> {
 public:
  move_only_function() noexcept = default;
  move_only_function(nullptr_t) noexcept {}
  template <class F>
    requires(!is_same_v<remove_cvref_t<F>, move_only_function> && is_invocable_r_v<R, decay_t<F>&, Args...>)
  move_only_function(F&& f) : callable_(make_unique<Holder<decay_t<F>>>(std::forward<F>(f))) {}
  move_only_function(move_only_function&&) noexcept = default;
  move_only_function& operator=(move_only_function&&) noexcept = default;
  move_only_function& operator=(nullptr_t) noexcept {
    callable_.reset();
    return *this;
  }
  move_only_function(const move_only_function&) = delete;
  move_only_function& operator=(const move_only_function&) = delete;

  explicit operator bool() const noexcept { return callable_ != nullptr; }
  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Holder final : Callable {
    template <class G>
    explicit Holder(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override { return std::invoke(f, std::forward<Args>(args)...); }
    F f;
  };
  unique_ptr<Callable> callable_;
};

}  // namespace std

#endif
