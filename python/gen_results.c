/* gen_results.c: writes zavurudiv/_results.py, the Python form of the tables of result
 * codes and upgrade steps in include/zavurudiv.h (ZAVURUDIV_RESULTS,
 * ZAVURUDIV_UPGRADE_STEPS) and of its limits, to standard output. The file is
 * committed so that `pip install ./python` needs no build; the CTest entry
 * python_results_current fails when it differs from this program's output, and
 * `cmake --build <build dir> --target python_results` writes it again. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "zavurudiv.h"

/* A Python string literal, or None for no text. */
static void PrintString(const char* text) {
    if (text == NULL) {
        fputs("None", stdout);
        return;
    }
    putchar('"');
    for (; *text != '\0'; ++text) {
        const unsigned char c = (unsigned char)*text;
        if (c == '"' || c == '\\') {
            printf("\\%c", c);
        } else if (c < 0x20 || c > 0x7E) {
            printf("\\x%02x", c);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

/* "ZAVURUDIV_FROM_OPEN" as "open". */
static void PrintCall(const char* call) {
    const char* prefix = "ZAVURUDIV_FROM_";
    if (strncmp(call, prefix, strlen(prefix)) == 0) {
        call += strlen(prefix);
    }
    putchar('"');
    for (; *call != '\0'; ++call) {
        putchar(tolower((unsigned char)*call));
    }
    putchar('"');
}

#define MEMBER(code, name, text, call) printf("    %s = %d\n", #name, (int)(code));
#define ROW(code, name, text, call)                                                                \
    printf("    (%d, \"%s\", ", (int)(code), #name);                                               \
    PrintString(text);                                                                             \
    fputs(", ", stdout);                                                                           \
    PrintCall(#call);                                                                              \
    fputs("),\n", stdout);

/* "ZAVURUDIV_STEP_IMAGE_ACCEPTED" as "IMAGE_ACCEPTED". */
static const char* StepMember(const char* name) {
    const char* prefix = "ZAVURUDIV_STEP_";
    return strncmp(name, prefix, strlen(prefix)) == 0 ? name + strlen(prefix) : name;
}

#define UPGRADE_MEMBER(step, name, phase) printf("    %s = %d\n", StepMember(#name), (int)(step));
#define UPGRADE_ROW(step, name, phase)                                                             \
    printf("    (%d, \"%s\", ", (int)(step), StepMember(#name));                                   \
    PrintString(phase);                                                                            \
    fputs("),\n", stdout);

int main(void) {
    fputs("\"\"\"The result codes, upgrade steps and limits of include/zavurudiv.h, generated\n"
          "from its tables ZAVURUDIV_RESULTS and ZAVURUDIV_UPGRADE_STEPS and its ZAVURUDIV_...\n"
          "limits by python/gen_results.c: do not edit.\n"
          "`cmake --build <build dir> --target python_results` writes this file again.\"\"\"\n"
          "\n"
          "import enum\n"
          "\n"
          "\n"
          "class ResultCode(enum.IntEnum):\n"
          "    \"\"\"The header's result codes by name. -2, -4 and -17 have two names each, one\n"
          "    from ZAVURUDIV_OpenDevice and one from another call; ResultCode(-2) is the\n"
          "    open's.\"\"\"\n"
          "\n",
          stdout);
    ZAVURUDIV_RESULTS(MEMBER)
    fputs("\n"
          "\n"
          "# (code, name, text, call) for every name: the library's text (None where it has\n"
          "# none) and the call that returns the code, the table's ZAVURUDIV_FROM_... in lower\n"
          "# case (\"inside\" and \"none\" never reach a host).\n"
          "RESULTS = (\n",
          stdout);
    ZAVURUDIV_RESULTS(ROW)
    fputs(")\n"
          "\n"
          "\n"
          "class UpgradeStep(enum.IntEnum):\n"
          "    \"\"\"The header's upgrade steps by name, without the ``ZAVURUDIV_STEP_`` of the\n"
          "    header's: the step numbers Device.update_status reports. From WRITING to\n"
          "    LAST_RECORD_PERCENT the records are being written, from FIRST_RECORD_PERCENT on\n"
          "    as their percentage.\"\"\"\n"
          "\n",
          stdout);
    ZAVURUDIV_UPGRADE_STEPS(UPGRADE_MEMBER)
    fputs("\n"
          "\n"
          "# (step, name, phase) for every step: what the upgrade does from that step on, as\n"
          "# zvtool shows it.\n"
          "STEPS = (\n",
          stdout);
    ZAVURUDIV_UPGRADE_STEPS(UPGRADE_ROW)
    fputs(")\n"
          "\n"
          "# The header's limits, ZAVURUDIV_ without the prefix.\n",
          stdout);
    printf("CALIBRATION_SIZE = %d\n", ZAVURUDIV_CALIBRATION_SIZE);
    printf("MAX_READ_WORDS = %d\n", ZAVURUDIV_MAX_READ_WORDS);
    printf("MAX_SENT_WORDS = %d\n", ZAVURUDIV_MAX_SENT_WORDS);
    printf("MESSAGE_SIZE = %d\n", ZAVURUDIV_MESSAGE_SIZE);
    printf("STATUS_TEXT_SIZE = %d\n", ZAVURUDIV_STATUS_TEXT_SIZE);
    return 0;
}
