/* The public header's tables as a C host (C90 to C17) or, through HeaderTest.cpp, a
 * C++ host sees them: every enumerator has its row's value, the header's lookups give
 * every result's text and name, and the upgrade steps rise in the order they come. Built
 * with -Werror in each standard, so a header that does not compile clean there fails the
 * build. */
#include <stdio.h>
#include <string.h>

#include "zavurudiv.h"

static int failures = 0;
static int rows = 0;

static void Check(int ok, const char* what, const char* name) {
    if (!ok) {
        printf("FAIL: %s: %s\n", name, what);
        ++failures;
    }
}

/* Equal strings, or both null. */
static int Same(const char* a, const char* b) {
    return a == b || (a != ZAVURUDIV_NO_TEXT && b != ZAVURUDIV_NO_TEXT && strcmp(a, b) == 0);
}

static void CheckRow(int32_t code, int32_t value, const char* name, const char* text, int call) {
    const int fromOpen = call == ZAVURUDIV_FROM_OPEN;
    const int toHost = call != ZAVURUDIV_FROM_INSIDE && call != ZAVURUDIV_FROM_NONE;
    ++rows;
    Check(value == code, "the enumerator has the table's value", name);
    Check(code != ZAVURUDIV_RESULTS_END, "the end of the enum is no code", name);
    Check(Same(zavurudiv_result_text(code), text), "zavurudiv_result_text gives the text", name);
    if (toHost) {
        Check(Same(zavurudiv_result_name(code, fromOpen), name),
              "zavurudiv_result_name gives the name for its call", name);
    } else {
        Check(!Same(zavurudiv_result_name(code, 0), name) &&
                  !Same(zavurudiv_result_name(code, 1), name),
              "a code that reaches no host is not named", name);
    }
}

#define CHECK_ROW(code, name, text, call) CheckRow(code, name, #name, text, call);

static int steps = 0;
static int32_t lastStep = -1;

/* The steps come in the order they are published, each with its words. */
static void CheckUpgradeStep(int32_t step, int32_t value, const char* name, const char* phase) {
    ++steps;
    Check(value == step, "the enumerator has the table's value", name);
    Check(step > lastStep, "the steps rise", name);
    Check(phase != ZAVURUDIV_NO_TEXT && phase[0] != '\0', "the step has its words", name);
    lastStep = step;
}

#define CHECK_UPGRADE_STEP(step, name, phase) CheckUpgradeStep(step, name, #name, phase);

int main(void) {
    ZAVURUDIV_RESULTS(CHECK_ROW)

    /* The same, written out. */
    Check(Same(zavurudiv_result_name(-2, 1), "ZOBA_DI_PortSetStateFailed"), "-2 open", "");
    Check(Same(zavurudiv_result_name(-2, 0), "ZOBA_DI_ResponseTooShort"), "-2 exchange", "");
    Check(Same(zavurudiv_result_name(0, 1), "ZOBA_DI_OK"), "0 open", "");
    Check(Same(zavurudiv_result_name(-700, 0), "ZOBA_DI_InvalidHandle"), "-700", "");
    Check(zavurudiv_result_name(-700, 1) == ZAVURUDIV_NO_TEXT, "-700 open", "");
    Check(zavurudiv_result_name(-6, 0) == ZAVURUDIV_NO_TEXT, "-6 stays inside", "");
    Check(zavurudiv_result_name(-9, 0) == ZAVURUDIV_NO_TEXT, "-9 has no name", "");
    Check(Same(zavurudiv_result_text(-200), "Invalid DWX File : Bad Header"), "-200 text", "");
    Check(Same(zavurudiv_result_text(-106), "ZOBA_DI_CouldNotSendFlash"), "-106 text", "");
    Check(zavurudiv_result_text(0) == ZAVURUDIV_NO_TEXT, "0 has no text", "");
    Check(zavurudiv_result_text(-2) == ZAVURUDIV_NO_TEXT, "-2 has no text", "");
    Check(rows == 49, "the table has 49 rows", "");

    ZAVURUDIV_UPGRADE_STEPS(CHECK_UPGRADE_STEP)
    Check(steps == 13, "the steps are 13", "");
    Check(ZAVURUDIV_STEP_IDLE == 0 && ZAVURUDIV_STEP_IMAGE_ACCEPTED == 1 &&
              ZAVURUDIV_STEP_WRITING == 10 && ZAVURUDIV_STEP_LAST_RECORD_PERCENT == 89 &&
              ZAVURUDIV_STEP_VALIDATING == 93 && ZAVURUDIV_STEP_FINAL_POLL == 99,
          "the steps have their numbers", "");

    printf("%s: %d rows, %d steps, %d failures\n", failures == 0 ? "ok" : "FAILED", rows, steps,
           failures);
    return failures == 0 ? 0 : 1;
}
