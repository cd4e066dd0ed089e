/*
 * Names result codes by searching a table built at compile time from the library header's
 * ZAVURUDIV_RESULTS list. An entry counts when its code is equal and Returns accepts its call for
 * the operation, so one number can have different names. DescribeResult puts ResultName's answer
 * into words.
 */
#include "ResultNames.h"

#include "zavurudiv.h"

namespace zvtool {
namespace {

// Whether a kind of call returns the codes of a `call` of the header's table.
constexpr bool Returns(Operation operation, int call) {
    switch (call) {
    case ZAVURUDIV_FROM_ANY:
        return true;
    case ZAVURUDIV_FROM_OPEN:
        return operation == Operation::Open;
    case ZAVURUDIV_FROM_EXCHANGE:
    case ZAVURUDIV_FROM_CALIBRATION:
    case ZAVURUDIV_FROM_PORTS:
        return operation == Operation::Device;
    case ZAVURUDIV_FROM_UPGRADE:
        return operation == Operation::Upgrade;
    case ZAVURUDIV_FROM_HANDLE:
        return operation == Operation::Device || operation == Operation::Upgrade;
    // Codes of a call not listed above stay without a name.
    default:
        return false;
    }
}

struct NamedCode {
    int32_t code;
    const char* name;
    int call;
};

// Expands each row of the list to one table entry; #name turns the identifier into its text.
#define ZV_NAMED_CODE(code, name, text, call) {code, #name, call},
constexpr NamedCode kNamedCodes[] = {ZAVURUDIV_RESULTS(ZV_NAMED_CODE)};
#undef ZV_NAMED_CODE

} // namespace

const char* ResultName(Operation operation, int32_t code) {
    for (const NamedCode& entry : kNamedCodes) {
        if (entry.code == code && Returns(operation, entry.call)) {
            return entry.name;
        }
    }
    return nullptr;
}

std::string DescribeResult(Operation operation, int32_t code) {
    const char* name = ResultName(operation, code);
    return std::to_string(code) + " " + (name != nullptr ? name : "(unknown code)");
}

} // namespace zvtool
