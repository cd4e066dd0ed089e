/* Upgrades a device's firmware while a second thread polls the progress:
 * zavurudiv-upgrade-example PORT IMAGE.dwx */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <time.h>

#include "upgrade.h"

/* The main thread runs the upgrade while a second thread prints its progress, pausing 1 ms between
   polls. Both share one Poll on main's stack: the handle is set before the thread starts and stays
   unchanged while it runs, and done, guarded by the lock, tells the poller to end. Main joins the
   poller before it closes the handle, so no poll can use a closed one. */
struct Poll {
    int32_t handle;
    pthread_mutex_t lock;
    int done; /* under lock */
};

static int Done(struct Poll* poll) {
    int done;
    pthread_mutex_lock(&poll->lock);
    done = poll->done;
    pthread_mutex_unlock(&poll->lock);
    return done;
}

static void* PollProgress(void* argument) {
    struct Poll* poll = (struct Poll*)argument;
    /* Starting at -1 makes a first step of 0 count as a change, so it is printed even while the
       text is empty. */
    int32_t lastStep = -1;
    char lastText[ZAVURUDIV_STATUS_TEXT_SIZE] = "";
    const struct timespec pause = {0, 1000000};
    while (!Done(poll)) {
        PrintProgress(poll->handle, &lastStep, lastText);
        nanosleep(&pause, NULL);
    }
    return NULL;
}

int main(int argc, char** argv) {
    struct Poll poll;
    pthread_t poller;
    int polling;
    char message[ZAVURUDIV_MESSAGE_SIZE];
    uint32_t size = 0;
    uint8_t* image;
    int32_t result;

    if (WrongUsage(argc, argv, 2, "PORT IMAGE")) {
        return 2;
    }
    poll.handle = 0;
    poll.done = 0;
    pthread_mutex_init(&poll.lock, NULL);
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
    polling = pthread_create(&poller, NULL, PollProgress, &poll) == 0;
    result = ZAVURUDIV_UpdateFirmware(poll.handle, image, size, message, sizeof message);
    /* If the thread could not be started, the upgrade has run without progress output and there is
       nothing to join. */
    if (polling) {
        pthread_mutex_lock(&poll.lock);
        poll.done = 1;
        pthread_mutex_unlock(&poll.lock);
        pthread_join(poller, NULL);
    }
    printf("upgrade: %d %s\n", (int)result, message);
    ZAVURUDIV_CloseDevice(poll.handle);
    free(image);
    return result == ZOBA_DI_OK ? 0 : 1;
}
