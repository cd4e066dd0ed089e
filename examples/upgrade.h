/* What the two upgrade examples share: reading the image file and the status poll. */
#ifndef ZAVURUDIV_EXAMPLE_UPGRADE_H
#define ZAVURUDIV_EXAMPLE_UPGRADE_H

#include <string.h>

#include "common.h"

/* The whole file in a heap block; NULL when it cannot be read. */
static uint8_t* ReadImage(const char* path, uint32_t* size) {
    FILE* file = fopen(path, "rb");
    uint8_t* image = NULL;
    long length;
    if (file == NULL) {
        return NULL;
    }
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        image = (uint8_t*)malloc(length > 0 ? (size_t)length : 1);
        if (image != NULL && fread(image, 1, (size_t)length, file) != (size_t)length) {
            free(image);
            image = NULL;
        }
        *size = (uint32_t)length;
    }
    fclose(file);
    return image;
}

/* One poll of the running upgrade, printed when the step or the text has changed. */
static void PrintProgress(int32_t handle, int32_t* lastStep, char* lastText) {
    int32_t step = 0;
    char text[ZAVURUDIV_STATUS_TEXT_SIZE];
    if (ZAVURUDIV_GetUpdateStatus(handle, &step, text, sizeof text) == ZOBA_DI_OK &&
        (step != *lastStep || strcmp(text, lastText) != 0)) {
        printf("step %3d  %s\n", (int)step, text);
        fflush(stdout);
        *lastStep = step;
        strcpy(lastText, text);
    }
}

#endif
