// Overloaded{lambdas...}: one callable made of several lambdas, for std::visit over a variant.
// Every dispatch on a variant that must handle each alternative is a visit over an Overloaded
// with no catch-all case, so that a new alternative fails to compile until each place says what
// it means there.
#pragma once

namespace runner {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace runner
