# Run by CTest in the Windows tree: links two small programs with the Windows build's compiler
# and link flags. One defines a function twice, which must be refused; the other compares
# type_info objects (std::function, exceptions), which in C++23 makes the compiler emit the
# operator== that libstdc++ also defines, and must link and run as it does in the build.
#   cmake -DCXX=... -DFLAGS=... -DWORK=... -DRUN=scripts/wine-run.sh -P check_link_duplicates.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/one.cpp" "int twice() { return 1; }\nint main() { return twice(); }\n")
file(WRITE "${WORK}/two.cpp" "int twice() { return 2; }\n")
file(WRITE "${WORK}/types.cpp" [=[
#include <cstdio>
#include <functional>
#include <typeinfo>
struct Base { virtual ~Base() = default; };
struct Derived : Base {};
int main(int argc, char**) {
    Base* base = argc > 5 ? new Base : new Derived;
    std::function<void()> call = [] {};
    bool caught = false;
    try { throw Derived(); } catch (const Base&) { caught = true; }
    const bool same = typeid(*base) == typeid(Derived) && call.target_type() != typeid(void) && caught;
    std::puts(same ? "types compare" : "types differ");
    return same ? 0 : 1;
}
]=])

execute_process(COMMAND "${CXX}" -std=c++23 one.cpp two.cpp ${flags} -o duplicate.exe
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE duplicate_status OUTPUT_QUIET ERROR_VARIABLE duplicate_error)
if(duplicate_status EQUAL 0)
    message(FATAL_ERROR "a function defined twice was linked without an error")
endif()
if(NOT duplicate_error MATCHES "multiple definition")
    message(FATAL_ERROR "linking a function defined twice failed for another reason:\n${duplicate_error}")
endif()

execute_process(COMMAND "${CXX}" -std=c++23 types.cpp ${flags} -o types.exe
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE types_status ERROR_VARIABLE types_error)
if(NOT types_status EQUAL 0)
    message(FATAL_ERROR "comparing type_info objects does not link:\n${types_error}")
endif()
execute_process(COMMAND "${RUN}" "${WORK}/types.exe" RESULT_VARIABLE run_status OUTPUT_VARIABLE run_output)
if(NOT run_status EQUAL 0 OR NOT run_output MATCHES "types compare")
    message(FATAL_ERROR "the type_info program did not compare its types: ${run_status} ${run_output}")
endif()
file(REMOVE_RECURSE "${WORK}")
