#include "main/sliced_call.hpp"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <utility>

#include "utils/invariant.hpp"
#include "utils/pause_point.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define SSAVER_FIBER_ASAN 1
#endif

namespace ssaver {

namespace {

using Clock = std::chrono::steady_clock;

// As large as a thread's default stack; pages are only committed once touched.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;
// Reading the clock costs more than many a unit of build work (a frame, a registration), so
// after the first pause point of a slice it is read at every fourth.
constexpr int kPausesPerClockRead = 4;

// Thrown from a pause point to unwind a call that is given up. Not a std::exception, so that
// nothing on the way mistakes it for a failure of its own.
struct Cancelled {};

// swapcontext in two steps: the address sanitizer warns on every program that calls
// swapcontext itself, and is told of each switch through its fiber calls instead.
void switch_context(ucontext_t* from, const ucontext_t* to) {
    volatile bool returned = false;
    getcontext(from);
    if (!returned) {
        returned = true;
        setcontext(to);
    }
}

}  // namespace

struct SlicedCall::State {
    std::function<void()> call;
    ucontext_t host{};
    ucontext_t own{};
    void* mapping = nullptr;
    std::size_t mapping_bytes = 0;
    char* stack = nullptr;
    bool started = false;
    bool done = false;
    bool cancel = false;
    std::exception_ptr failure;
    Clock::time_point deadline{};
    int pauses_unread = 0;  // pause points left before the clock is read again
#if defined(SSAVER_FIBER_ASAN)
    void* host_fake_stack = nullptr;
    void* own_fake_stack = nullptr;
    const void* host_bottom = nullptr;
    std::size_t host_size = 0;
#endif

    // From the call's side: back to the host until the next resume.
    void switch_to_host() {
#if defined(SSAVER_FIBER_ASAN)
        __sanitizer_start_switch_fiber(&own_fake_stack, host_bottom, host_size);
#endif
        switch_context(&own, &host);
#if defined(SSAVER_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(own_fake_stack, &host_bottom, &host_size);
#endif
        if (cancel) throw Cancelled{};
    }
};

namespace {

// makecontext passes only ints; the state of the call being entered waits here instead.
thread_local SlicedCall::State* entering = nullptr;

void on_pause(void* arg) {
    auto* s = static_cast<SlicedCall::State*>(arg);
    if (s->cancel) throw Cancelled{};
    if (s->pauses_unread-- > 0) return;
    s->pauses_unread = kPausesPerClockRead - 1;
    if (Clock::now() >= s->deadline) s->switch_to_host();
}

void enter() {
    SlicedCall::State* s = entering;
    entering = nullptr;
#if defined(SSAVER_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &s->host_bottom, &s->host_size);
#endif
    try {
        if (!s->cancel) s->call();
    } catch (const Cancelled&) {
    } catch (...) {
        s->failure = std::current_exception();
    }
    s->call = nullptr;  // its captures go while their stack is still there
    s->done = true;
#if defined(SSAVER_FIBER_ASAN)
    __sanitizer_start_switch_fiber(nullptr, s->host_bottom, s->host_size);
#endif
    setcontext(&s->host);
    rilk::invariant_stop("a finished call was resumed");
}

}  // namespace

std::unique_ptr<SlicedCall> SlicedCall::make(std::function<void()> call) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    auto state = std::make_unique<State>();
    state->mapping_bytes = kStackBytes + page;
    state->mapping = ::mmap(nullptr, state->mapping_bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (state->mapping == MAP_FAILED) return nullptr;
    // The lowest page stays unmapped, so that running off the stack faults at once.
    if (::mprotect(state->mapping, page, PROT_NONE) != 0) {
        ::munmap(state->mapping, state->mapping_bytes);
        return nullptr;
    }
    state->stack = static_cast<char*>(state->mapping) + page;
    state->call = std::move(call);
    if (getcontext(&state->own) != 0) {
        ::munmap(state->mapping, state->mapping_bytes);
        return nullptr;
    }
    state->own.uc_stack.ss_sp = state->stack;
    state->own.uc_stack.ss_size = kStackBytes;
    state->own.uc_link = nullptr;
    makecontext(&state->own, enter, 0);
    return std::unique_ptr<SlicedCall>(new SlicedCall(std::move(state)));
}

SlicedCall::SlicedCall(std::unique_ptr<State> state) : state_(std::move(state)) {}

SlicedCall::~SlicedCall() {
    if (state_->started && !state_->done) {
        state_->cancel = true;
        while (!state_->done) resume(std::chrono::nanoseconds::max());
    }
#if defined(SSAVER_FIBER_ASAN)
    // Frames left on the stack keep their poison; the pages may come back as other memory.
    __asan_unpoison_memory_region(state_->stack, kStackBytes);
#endif
    ::munmap(state_->mapping, state_->mapping_bytes);
}

bool SlicedCall::done() const {
    return state_->done;
}

bool SlicedCall::resume(std::chrono::nanoseconds budget) {
    State& s = *state_;
    if (s.done) return true;
    const Clock::time_point now = Clock::now();
    s.deadline = budget >= Clock::time_point::max() - now ? Clock::time_point::max() : now + budget;
    s.pauses_unread = 0;
    const rilk::PauseSlot outer = rilk::pause_slot;
    rilk::pause_slot = rilk::PauseSlot{on_pause, &s};
    if (!s.started) {
        s.started = true;
        entering = &s;
    }
#if defined(SSAVER_FIBER_ASAN)
    __sanitizer_start_switch_fiber(&s.host_fake_stack, s.stack, kStackBytes);
#endif
    switch_context(&s.host, &s.own);
#if defined(SSAVER_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(s.host_fake_stack, nullptr, nullptr);
#endif
    rilk::pause_slot = outer;
    if (s.done && s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
    return s.done;
}

}  // namespace ssaver
