/* Lists the messages of an area through the library's C interface:
     list_area PATH msg|squish          a *.MSG directory, or a Squish base without extension
     list_area --tag TAG AREA_FILE      the area that the area definition file names by TAG
   One line per message: number, date written, from, to, subject. Exit status 0 when every
   message was listed, 1 otherwise. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <msgbase/msgbase_c.h>

static int fail(const char* what, const char* name) {
    fprintf(stderr, "list_area: %s %s: %s\n", what, name, msgbase_error_text(msgbase_last_error()));
    return 1;
}

/* The number of the message the area stands on, as text in `number`. */
static const char* number_text(const msgbase_area* area, char number[16]) {
    snprintf(number, 16, "%u", (unsigned)msgbase_area_current_number(area));
    return number;
}

/* Prints the messages from the first on; 0 when the walk reached the end. */
static int list_messages(msgbase_area* area) {
    msgbase_message* message;
    char number[16];
    printf("NUMBER  WRITTEN              FROM                 TO                   SUBJECT\n");
    while ((message = msgbase_open_message(area, MSGBASE_OPEN_READ, MSGBASE_MSG_NEXT)) != NULL) {
        msgbase_message_header header;
        struct tm written;
        char date[32] = "";
        memset(&written, 0, sizeof written);
        if (msgbase_read_message(message, &header, 0, 0, NULL, 0, NULL) < 0) {
            msgbase_close_message(message);
            return fail("cannot read message", number_text(area, number));
        }
        msgbase_stamp_to_tm(header.written, &written);
        strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &written);
        printf("%6u  %-19s  %-20s %-20s %s\n", (unsigned)msgbase_area_current_number(area), date,
               header.from_name, header.to_name, header.subject);
        msgbase_close_message(message);
    }
    if (msgbase_last_error() != MSGBASE_ERROR_NO_ENTRY) {
        return fail("cannot step on from message", number_text(area, number));
    }
    return 0;
}

int main(int argc, char** argv) {
    char path[MSGBASE_AREA_PATH_SIZE];
    uint16_t type = MSGBASE_TYPE_MSG;
    msgbase_area* area;
    int status;

    if (argc == 4 && strcmp(argv[1], "--tag") == 0) {
        if (msgbase_find_area(argv[3], argv[2], path, sizeof path, &type) != 0) {
            return fail("cannot find area", argv[2]);
        }
    } else if (argc == 3 && (strcmp(argv[2], "msg") == 0 || strcmp(argv[2], "squish") == 0)) {
        if (strlen(argv[1]) >= sizeof path) {
            fprintf(stderr, "list_area: path too long\n");
            return 1;
        }
        strcpy(path, argv[1]);
        type = strcmp(argv[2], "squish") == 0 ? MSGBASE_TYPE_SQUISH : MSGBASE_TYPE_MSG;
    } else {
        fprintf(stderr, "usage: list_area PATH msg|squish\n       list_area --tag TAG AREA_FILE\n");
        return 1;
    }

    msgbase_open_interface(1);
    area = msgbase_open_area(path, MSGBASE_AREA_READ_ONLY, type);
    if (area == NULL) {
        return fail("cannot open", path);
    }
    status = list_messages(area);
    if (msgbase_close_area(area) != 0) {
        status = fail("cannot close", path);
    }
    msgbase_close_interface();
    return status;
}
