// Stand-ins for every command handler, for fuzzing the dispatcher without touching the host.
#pragma once

#include <string>
#include <vector>

struct HandlerCall {
    int iCalls = 0;
    std::string sHandler;
    std::vector<std::string> args;
};

void resetHandlerCalls();
HandlerCall const& lastHandlerCall();
