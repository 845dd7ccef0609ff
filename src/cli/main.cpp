#include "base/logconfig.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
    setLogSettingsLoader(loadLogSettings);
    return dispatch(argc, argv, commandTable());
}
