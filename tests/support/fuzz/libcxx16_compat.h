// Force-included into every C++ file of the fuzz configuration (clang 16 with
// Debian's libc++ 16), which lacks std::move_only_function. This supplies the
// one form the project uses, R(Args...) without qualifiers: a move-only
// owner of any callable, empty by default and after being moved from. It is
// never seen by the project's own compiler (GCC with libstdc++), whose
// standard library has the real one.
#pragma once

#include <version>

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
