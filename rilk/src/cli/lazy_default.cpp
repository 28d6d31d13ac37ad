/*
 * Formats the stored value on the first call to text() and then answers from an atomic pointer,
 * with call_once letting one thread build the string.
 */
#include "cli/lazy_default.hpp"

#include "cli/number_text.hpp"

namespace rilk {

std::string_view LazyDefault::text() const {
    if (const std::string* built = text_.load(std::memory_order_acquire)) return *built;
    std::call_once(once_, [this] {
        std::string formatted;
        switch (kind_) {
            case Kind::integer:
                formatted = format_int(integer_);
                break;
            case Kind::real:
                formatted = format_real(real_);
                break;
            case Kind::boolean:
                formatted = boolean_ ? "true" : "false";
                break;
        }
        // Release pairs with the acquire loads, so a thread that sees the pointer also sees the
        // finished string.
        text_.store(new std::string(std::move(formatted)), std::memory_order_release);
    });
    return *text_.load(std::memory_order_acquire);
}

}  // namespace rilk
