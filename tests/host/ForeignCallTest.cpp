/*
 * Calls functions through an untyped FARPROC with arguments given as tagged values, and checks the
 * answer. A failed call returns false with the reason in the last error, and after an exception
 * the result keeps its old value.
 */
#include "host/foreigncall.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each argument has its own decimal place, so a swapped or lost one changes the sum. The double
// 9.5 is cut to 9.
int Mixed(int a, const int* b, double c) {
    return a * 100 + *b * 10 + int(c);
}

int Throwing(int) {
    throw std::runtime_error("out of the callee");
}

HOST_FOREIGN_ARGUMENT Int32(std::int32_t value) {
    HOST_FOREIGN_ARGUMENT argument{};
    argument.kind = FOREIGN_ARGUMENT_INT32;
    argument.int32 = value;
    return argument;
}

TEST(ForeignCall, ArgumentsOfEveryKindArriveInOrder) {
    const int seven = 7;
    HOST_FOREIGN_ARGUMENT arguments[3] = {Int32(-3), {}, {}};
    arguments[1].kind = FOREIGN_ARGUMENT_POINTER;
    arguments[1].pointer = const_cast<int*>(&seven);
    arguments[2].kind = FOREIGN_ARGUMENT_DOUBLE;
    arguments[2].real = 9.5;
    std::int32_t result = 0;
    ASSERT_TRUE(HostCallForeignFunction(reinterpret_cast<FARPROC>(&Mixed), arguments, 3, &result));
    EXPECT_EQ(result, -300 + 70 + 9);
}

TEST(ForeignCall, AnExceptionLeavingTheCalleeIsReported) {
    const HOST_FOREIGN_ARGUMENT argument = Int32(1);
    std::int32_t result = 5;
    SetLastError(0);
    EXPECT_FALSE(
        HostCallForeignFunction(reinterpret_cast<FARPROC>(&Throwing), &argument, 1, &result));
    EXPECT_EQ(GetLastError(), ERROR_UNHANDLED_EXCEPTION);
    EXPECT_EQ(result, 5);
}

TEST(ForeignCall, AnUnknownKindCallsNothing) {
    HOST_FOREIGN_ARGUMENT argument = Int32(1);
    // The callee throws, so if it were called the error would be ERROR_UNHANDLED_EXCEPTION
    // instead.
    argument.kind = 9;
    std::int32_t result = 5;
    EXPECT_FALSE(
        HostCallForeignFunction(reinterpret_cast<FARPROC>(&Throwing), &argument, 1, &result));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
