#include <string>
#include <vector>

#include "app/runtime_bootstrap.h"

int main(int argc, char** argv) {
    return bf::app::main(std::vector<std::string>(argv + 1, argv + argc));
}
