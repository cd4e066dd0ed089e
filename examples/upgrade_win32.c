/* Upgrades a device's firmware while a second thread polls the progress:
 * zavurudiv-upgrade-example PORT IMAGE.dwx */
#include <windows.h>

#include "upgrade.h"

/* The main thread runs the upgrade while a second thread prints its progress, pausing 1 ms between
   polls. They share one Poll on main's stack, with done as an interlocked flag instead of a lock.
   Main sets it once the upgrade has returned, then waits for the thread to end before it closes
   the handle being polled. */
struct Poll {
    int32_t handle;
    volatile LONG done;
};

static DWORD WINAPI PollProgress(void* argument) {
    struct Poll* poll = (struct Poll*)argument;
    int32_t lastStep = -1;
    char lastText[ZAVURUDIV_STATUS_TEXT_SIZE] = "";
    /* Exchanging 0 for 0 never changes done but returns its value: an atomic read. */
    while (InterlockedCompareExchange(&poll->done, 0, 0) == 0) {
        PrintProgress(poll->handle, &lastStep, lastText);
        Sleep(1);
    }
    return 0;
}

int main(int argc, char** argv) {
    struct Poll poll = {0, 0};
    HANDLE poller;
    char message[ZAVURUDIV_MESSAGE_SIZE];
    uint32_t size = 0;
    uint8_t* image;
    int32_t result;

    if (WrongUsage(argc, argv, 2, "PORT IMAGE")) {
        return 2;
    }
    image = ReadImage(argv[2], &size);
    if (image == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    result = OpenPort(argv[1], &poll.handle);
    if (result != ZOBA_DI_OK) {
        free(image);
        return 1;
    }
    /* The one call that may overlap another on the same handle: the status poll. */
    poller = CreateThread(NULL, 0, PollProgress, &poll, 0, NULL);
    result = ZAVURUDIV_UpdateFirmware(poll.handle, image, size, message, sizeof message);
    InterlockedExchange(&poll.done, 1);
    /* NULL means the thread was not created, so there is nothing to wait for. */
    if (poller != NULL) {
        WaitForSingleObject(poller, INFINITE);
        CloseHandle(poller);
    }
    printf("upgrade: %d %s\n", (int)result, message);
    ZAVURUDIV_CloseDevice(poll.handle);
    free(image);
    return result == ZOBA_DI_OK ? 0 : 1;
}
