#pragma once

#include "agent/framework/refresh/tests/manual_clock.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::testing {

// A test whose tasks sleep on a manual clock and run on the test's runtime. It ends them in one
// order: the clock drops its sleeps while the runtime still runs and refuses later ones, then the
// runtime stops the tasks still running and waits for the blocking work, and the clock goes last.
// So no sleep resumes a task on a runtime that is gone, and no task reads a clock that is gone.
class ClockedRuntimeTest : public runtime::testing::RuntimeTest {
protected:
    // A fixture that overrides TearDown calls this one after letting its blocking work end.
    void TearDown() override { end(); }

    // Ends the clock, then the runtime; a test that checks what its blocking work did calls it
    // first, once the handles of its tasks are gone. Calls after the first do nothing.
    void end() {
        clock.close();
        runtime_.reset();
    }

    ManualClock clock;
};

} // namespace quarvel::agent::testing
