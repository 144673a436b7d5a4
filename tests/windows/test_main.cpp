// The entry of the Windows test programs: GoogleTest's own, with standard output in binary
// mode, so that what CTest reads from a program under Wine is exactly what it wrote.
#include <gtest/gtest.h>

#include "platform/standard_streams.h"

int main(int argc, char** argv) {
    kelo::platform::use_binary_standard_streams();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
