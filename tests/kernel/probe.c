/* The guest's own measuring hand, beside zvtool and the examples:
 *   zvk-probe low-latency DEVICE     prints 1 or 0: the driver's ASYNC_LOW_LATENCY flag
 *   zvk-probe idle-unplug PORT       opens COM PORT, reads the status, waits until its
 *                                    device file is gone, then calls again and prints
 *                                    what the library answered to it and to one more
 *                                    call, and how long each took
 *   zvk-probe timing PORT COUNT      status exchanges through the library: median, p99
 *   zvk-probe raw DEVICE COUNT       the same exchange with plain reads and writes
 * Exit status 0 when it could measure, 1 otherwise. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "zavurudiv.h"

/* Size of the sample arrays in Timing and Raw; main refuses a larger count before either runs. */
#define MAX_SAMPLES 2000
#define STATUS_ANSWER_BYTES 40 /* 5A, length, BB, 01 01 00, 8 words, checksum */

/* Milliseconds on the monotonic clock, which setting the wall clock does not move; only
   differences between two calls mean anything. */
static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Two comparisons give -1, 0 or 1; a difference cut to int would make samples 0.3 ms apart equal. */
static int CompareMs(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Sorts the caller's samples in place and needs a count of at least 1. The figures are plain picks
   by index: of 2000 samples, 1000 is the median, 1980 the p99 and 1999 the maximum. With 100 or
   fewer, p99 is the maximum itself. */
static void PrintFigures(const char* what, double* samples, int count) {
    qsort(samples, (size_t)count, sizeof samples[0], CompareMs);
    printf("%s: %d exchanges, median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, count,
           samples[count / 2], samples[(count * 99) / 100], samples[count - 1]);
}

static int LowLatency(const char* device) {
    struct serial_struct serial;
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        fprintf(stderr, "%s: %s\n", device, strerror(errno));
        return 1;
    }
    close(fd);
    printf("%d\n", (serial.flags & ASYNC_LOW_LATENCY) != 0);
    return 0;
}

/* Drops the words and their count, since the callers compare or print only the result code. */
static int GetStatus(int32_t handle) {
    int32_t words[ZAVURUDIV_MAX_READ_WORDS];
    uint32_t count = 0;
    return ZAVURUDIV_GetStatus(handle, words, ZAVURUDIV_MAX_READ_WORDS, &count);
}

static int IdleUnplug(int32_t port) {
    char variable[32];
    const char* path;
    int32_t handle = 0;
    int32_t result;
    double gone;
    double start;
    struct stat info;
    const struct timespec pause = {0, 5000000};

    snprintf(variable, sizeof variable, "ZAVURUDIV_COM%d", (int)port);
    path = getenv(variable);
    if (path == NULL) {
        fprintf(stderr, "%s names no device file\n", variable);
        return 1;
    }
    result = ZAVURUDIV_OpenDevice(&handle, port);
    printf("open %d\n", (int)result);
    if (result != ZOBA_DI_OK) {
        return 1;
    }
    printf("status before %d\n", GetStatus(handle));
    printf("holding %s\n", path);
    /* Output to a pipe is buffered in full, so without the flush a script waiting for the holding
       line would not see it before the unplug. */
    fflush(stdout);
    start = Now();
    /* Any failure of stat ends the wait, which is polled every 5 ms and given up after 30 s. */
    while (stat(path, &info) == 0) {
        if (Now() - start > 30000) {
            fprintf(stderr, "%s never went\n", path);
            ZAVURUDIV_CloseDevice(handle);
            return 1;
        }
        nanosleep(&pause, NULL);
    }
    /* Taken when the loss is noticed, so the time printed next leaves out the polling delay. */
    gone = Now();
    result = GetStatus(handle);
    printf("status after %d in %.0f ms\n", (int)result, Now() - gone);
    start = Now();
    result = GetStatus(handle);
    printf("status again %d in %.0f ms\n", (int)result, Now() - start);
    start = Now();
    ZAVURUDIV_CloseDevice(handle);
    printf("close in %.0f ms\n", Now() - start);
    return 0;
}

/* Stops at the first failed exchange, so the figures cover successful ones only. */
static int Timing(int32_t port, int count) {
    static double samples[MAX_SAMPLES];
    int32_t handle = 0;
    int i;
    if (ZAVURUDIV_OpenDevice(&handle, port) != ZOBA_DI_OK) {
        fprintf(stderr, "cannot open COM%d\n", (int)port);
        return 1;
    }
    for (i = 0; i < count; ++i) {
        const double start = Now();
        const int result = GetStatus(handle);
        if (result != ZOBA_DI_OK) {
            fprintf(stderr, "exchange %d: %d after %.1f ms\n", i, result, Now() - start);
            ZAVURUDIV_CloseDevice(handle);
            return 1;
        }
        samples[i] = Now() - start;
    }
    ZAVURUDIV_CloseDevice(handle);
    PrintFigures("library", samples, count);
    return 0;
}

/* The line's own round trip: the request written, then every byte of the answer read as
 * soon as the driver has it. */
static int Raw(const char* device, int count) {
    /* The last byte brings the sum of the frame to 0 modulo 256: 5A + 00 + 03 + BB + 01 + 01 is
       11A, and 1A + E6 is 100. The 00 03 counts the bytes BB 01 01. */
    static const unsigned char request[] = {0x5A, 0x00, 0x03, 0xBB, 0x01, 0x01, 0xE6};
    static double samples[MAX_SAMPLES];
    unsigned char answer[256];
    struct termios settings;
    int i;
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        fprintf(stderr, "%s: %s\n", device, strerror(errno));
        return 1;
    }
    /* Raw mode keeps the terminal layer from translating bytes or holding them back until a line
       ends. */
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    /* CLOCAL ignores the modem control lines and CREAD enables the receiver; with CRTSCTS off,
       sending does not depend on the CTS line. */
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(tcflag_t)CRTSCTS;
    tcsetattr(fd, TCSANOW, &settings);
    /* Bytes left from earlier traffic would otherwise count towards the first answer and shorten
       its time. */
    tcflush(fd, TCIOFLUSH);
    for (i = 0; i < count; ++i) {
        size_t got = 0;
        const double start = Now();
        /* The descriptor is non-blocking, so a write may take only part of the request; that ends
           the run too. */
        if (write(fd, request, sizeof request) != (ssize_t)sizeof request) {
            fprintf(stderr, "write: %s\n", strerror(errno));
            close(fd);
            return 1;
        }
        /* Counts bytes without checking their content. At most 39 are held when a read starts, so
           at least 217 of the 256 are free. */
        while (got < STATUS_ANSWER_BYTES) {
            struct pollfd ready = {fd, POLLIN, 0};
            ssize_t n;
            /* The 1000 ms start anew with each wait, so they bound a silence and not the whole
               exchange. */
            if (poll(&ready, 1, 1000) != 1) {
                fprintf(stderr, "exchange %d: %zu bytes of the answer\n", i, got);
                close(fd);
                return 1;
            }
            n = read(fd, answer + got, sizeof answer - got);
            if (n > 0) {
                got += (size_t)n;
            }
        }
        samples[i] = Now() - start;
    }
    close(fd);
    PrintFigures("raw", samples, count);
    return 0;
}

int main(int argc, char** argv) {
    /* Text that is no number becomes 0, which fails the range check below and leads to the usage
       message. */
    const int count = argc > 3 ? atoi(argv[3]) : 0;
    if (argc == 3 && strcmp(argv[1], "low-latency") == 0) {
        return LowLatency(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "idle-unplug") == 0) {
        return IdleUnplug(atoi(argv[2]));
    }
    if (argc == 4 && count >= 1 && count <= MAX_SAMPLES) {
        if (strcmp(argv[1], "timing") == 0) {
            return Timing(atoi(argv[2]), count);
        }
        if (strcmp(argv[1], "raw") == 0) {
            return Raw(argv[2], count);
        }
    }
    fprintf(stderr, "usage: %s low-latency DEVICE | idle-unplug PORT | timing PORT COUNT | "
                    "raw DEVICE COUNT\n", argv[0]);
    return 2;
}
