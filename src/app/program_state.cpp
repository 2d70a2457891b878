#include "app/program_state.h"

namespace vigilaro {

ProgramState& TheProgramState() {
    static ProgramState state;
    return state;
}

}  // namespace vigilaro
