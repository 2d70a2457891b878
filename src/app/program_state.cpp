/*
 * Hands the main thread one shared ProgramState, made on first call.
 */
#include "app/program_state.h"

#include "base/main_thread.h"

namespace vigilaro {

ProgramState& TheProgramState() {
    AssertMainThread();
    static ProgramState state;
    return state;
}

}  // namespace vigilaro
