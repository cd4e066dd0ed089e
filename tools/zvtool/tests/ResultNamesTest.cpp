#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ResultNames.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

struct Row {
    int32_t code;
    const char* name;
    int call;
};

#define ZV_ROW(code, name, text, call) {code, #name, call},
constexpr Row kTable[] = {ZAVURUDIV_RESULTS(ZV_ROW)};
#undef ZV_ROW

// Every name of the header's table is the one zvtool gives its code for the calls that
// return it, and the tool names no code that its call never returns.
TEST(ResultNames, AreTheTablesForTheCallsThatReturnThem) {
    const std::pair<Operation, std::vector<int>> calls[] = {
        {Operation::Open, {ZAVURUDIV_FROM_ANY, ZAVURUDIV_FROM_OPEN}},
        {Operation::Device,
         {ZAVURUDIV_FROM_ANY, ZAVURUDIV_FROM_EXCHANGE, ZAVURUDIV_FROM_CALIBRATION,
          ZAVURUDIV_FROM_HANDLE, ZAVURUDIV_FROM_PORTS}},
        {Operation::Upgrade, {ZAVURUDIV_FROM_ANY, ZAVURUDIV_FROM_UPGRADE, ZAVURUDIV_FROM_HANDLE}},
    };
    for (const auto& [operation, returned] : calls) {
        for (const Row& row : kTable) {
            SCOPED_TRACE(row.name);
            const char* name = ResultName(operation, row.code);
            if (std::find(returned.begin(), returned.end(), row.call) != returned.end()) {
                ASSERT_NE(name, nullptr);
                EXPECT_STREQ(name, row.name);
            } else if (name != nullptr) {
                // Another name of the same value, which this call does return.
                EXPECT_STRNE(name, row.name);
            }
        }
    }
}

// The overlapping values, named as a user reads them.
TEST(ResultNames, TellTheOpenFromTheExchange) {
    EXPECT_STREQ(ResultName(Operation::Open, -2), "ZOBA_DI_PortSetStateFailed");
    EXPECT_STREQ(ResultName(Operation::Device, -2), "ZOBA_DI_ResponseTooShort");
    EXPECT_STREQ(ResultName(Operation::Open, -4), "ZOBA_DI_PortReadEventFailed");
    EXPECT_STREQ(ResultName(Operation::Device, -4), "ZOBA_DI_ResponseStatusError");
    EXPECT_STREQ(ResultName(Operation::Open, -17), "ZOBA_DI_PortSetTimeoutsFailed");
    EXPECT_EQ(ResultName(Operation::Device, -17), nullptr);
    EXPECT_STREQ(ResultName(Operation::Upgrade, -700), "ZOBA_DI_InvalidHandle");
    EXPECT_EQ(ResultName(Operation::Upgrade, -701), nullptr);
    EXPECT_EQ(DescribeResult(Operation::Device, -701), "-701 ZOBA_DI_NoResponse");
    EXPECT_EQ(DescribeResult(Operation::Open, -9), "-9 (unknown code)");
    EXPECT_EQ(DescribeResult(Operation::Upgrade, 0), "0 ZOBA_DI_OK");
}

} // namespace
} // namespace zvtool
