#include <iostream>

#include "app/branding.h"

int main() {
    std::cout << bf::app::PRODUCT_NAME << "-cli " << bf::app::app_version() << '\n';
    return 0;
}
