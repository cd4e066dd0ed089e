// Loads the built library the way a host does, by path at run time, and calls its
// exports through pointers of the declared types. Nothing of the library is linked.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "dll/LoadLibrary.h"
#include "zavurudiv.h"

namespace zvtest {
namespace {

using GetVersionFn = int32_t(ZAVURUDIV_CALL*)(uint32_t*);
using GetAvailablePortsFn = int32_t(ZAVURUDIV_CALL*)(void*, void*, void*);
using GetErrorMessageFn = void(ZAVURUDIV_CALL*)(void*, void*, void*);

// The pointer types must be those of the header's declarations, calling convention
// included.
static_assert(std::is_same<GetVersionFn, decltype(&ZAVURUDIV_GetVersion)>::value, "");
static_assert(std::is_same<GetAvailablePortsFn, decltype(&ZAVURUDIV_GetAvailablePorts)>::value,
              "");
static_assert(std::is_same<GetErrorMessageFn, decltype(&ZAVURUDIV_GetErrorMessage)>::value, "");

// Enough calls that a callee and caller disagreeing on who pops the arguments would
// move the stack pointer far enough to show in the caller's locals, or crash.
constexpr int kCalls = 400;
constexpr uint32_t kSentinelA = 0x5EA1AB1Eu;
constexpr uint32_t kSentinelB = 0xC0DEF00Du;
constexpr uint32_t kGuard = 0xA5A5A5A5u;

class DllLoad : public testing::Test {
protected:
    void SetUp() override {
        library_ = shlib::Load(ZV_LIBRARY_PATH);
        ASSERT_NE(library_, nullptr) << ZV_LIBRARY_PATH << ": " << shlib::LastError();
    }

    void TearDown() override {
        if (library_ != nullptr) {
            EXPECT_TRUE(shlib::Unload(library_)) << shlib::LastError();
        }
    }

    template <typename Fn>
    Fn Resolve(const char* name) {
        shlib::Function function = shlib::Find(library_, name);
        EXPECT_NE(function, nullptr) << name << " is not exported";
        return reinterpret_cast<Fn>(function);
    }

    shlib::Library library_ = nullptr;
};

TEST_F(DllLoad, ExportsUndecoratedNamesOnly) {
    const struct {
        const char* name;
        int argumentBytes;
    } exports[] = {{"ZAVURUDIV_GetVersion", 4},
                   {"ZAVURUDIV_GetAvailablePorts", 12},
                   {"ZAVURUDIV_GetErrorMessage", 12}};
    for (const auto& e : exports) {
        EXPECT_NE(shlib::Find(library_, e.name), nullptr) << e.name;
        for (const std::string& decorated : shlib::DecoratedNames(e.name, e.argumentBytes)) {
            EXPECT_EQ(shlib::Find(library_, decorated.c_str()), nullptr)
                << decorated << " is exported as well";
        }
    }
}

TEST_F(DllLoad, GetVersion) {
    const auto getVersion = Resolve<GetVersionFn>("ZAVURUDIV_GetVersion");
    ASSERT_NE(getVersion, nullptr);

    volatile uint32_t sentinelA = kSentinelA;
    // The version goes to the middle word; its neighbours show a write of the wrong size.
    uint32_t words[3] = {kGuard, 0, kGuard};
    volatile uint32_t sentinelB = kSentinelB;
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
        words[1] = 0;
        if (getVersion(&words[1]) != 0 || words[1] != 0x0100000Eu) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(words[1], 0x0100000Eu);
    EXPECT_EQ(words[0], kGuard);
    EXPECT_EQ(words[2], kGuard);
    EXPECT_EQ(sentinelA, kSentinelA);
    EXPECT_EQ(sentinelB, kSentinelB);
}

TEST_F(DllLoad, GetAvailablePortsIsNotSupported) {
    const auto getPorts = Resolve<GetAvailablePortsFn>("ZAVURUDIV_GetAvailablePorts");
    ASSERT_NE(getPorts, nullptr);

    volatile uint32_t sentinelA = kSentinelA;
    uint32_t a = kGuard, b = kGuard, c = kGuard;
    volatile uint32_t sentinelB = kSentinelB;
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
        if (getPorts(nullptr, nullptr, nullptr) != -702 || getPorts(&a, &b, &c) != -702) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(a, kGuard);
    EXPECT_EQ(b, kGuard);
    EXPECT_EQ(c, kGuard);
    EXPECT_EQ(sentinelA, kSentinelA);
    EXPECT_EQ(sentinelB, kSentinelB);
}

TEST_F(DllLoad, GetErrorMessageHasNoEffect) {
    const auto getErrorMessage = Resolve<GetErrorMessageFn>("ZAVURUDIV_GetErrorMessage");
    ASSERT_NE(getErrorMessage, nullptr);

    volatile uint32_t sentinelA = kSentinelA;
    uint32_t a = kGuard, b = kGuard, c = kGuard;
    volatile uint32_t sentinelB = kSentinelB;
    for (int i = 0; i < kCalls; ++i) {
        getErrorMessage(nullptr, nullptr, nullptr);
        getErrorMessage(&a, &b, &c);
    }
    EXPECT_EQ(a, kGuard);
    EXPECT_EQ(b, kGuard);
    EXPECT_EQ(c, kGuard);
    EXPECT_EQ(sentinelA, kSentinelA);
    EXPECT_EQ(sentinelB, kSentinelB);
}

// An unload runs the library's teardown; a second load starts it afresh.
TEST_F(DllLoad, LoadsAgainAfterAnUnload) {
    ASSERT_TRUE(shlib::Unload(library_)) << shlib::LastError();
    library_ = shlib::Load(ZV_LIBRARY_PATH);
    ASSERT_NE(library_, nullptr) << shlib::LastError();
    const auto getVersion = Resolve<GetVersionFn>("ZAVURUDIV_GetVersion");
    ASSERT_NE(getVersion, nullptr);
    uint32_t version = 0;
    EXPECT_EQ(getVersion(&version), 0);
    EXPECT_EQ(version, 0x0100000Eu);
}

} // namespace
} // namespace zvtest
