/* The message-base interface for C and for other languages' foreign-function interfaces:
   the same areas, messages and results as msgbase/msgbase.h, in plain C types.

   Results: 0 for success and -1 for failure; a null handle when a call that makes one fails;
   MSGBASE_BAD_HANDLE_RESULT (0xFFFFFFFF) from a 32-bit query given a bad handle. The reason of
   a failure is msgbase_last_error(), kept per thread. No call unwinds into its caller.

   Handles: msgbase_area and msgbase_message are opaque. An area is made by msgbase_open_area
   and released by a successful msgbase_close_area; a message by msgbase_open_message and
   msgbase_close_message. A handle is used by one thread at a time. */
#ifndef MSGBASE_MSGBASE_C_H
#define MSGBASE_MSGBASE_C_H

#include <stdint.h>
#include <time.h>

#include "msgbase/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage type bits for msgbase_open_area and msgbase_validate_area. */
#define MSGBASE_TYPE_MSG 0x00
#define MSGBASE_TYPE_SQUISH 0x02
#define MSGBASE_TYPE_ECHO 0x80

/* Area open modes. MSGBASE_AREA_READ_ONLY opens the files read-only, takes no lock and never
   writes; a call that would write fails with MSGBASE_ERROR_BAD_ARGUMENT. */
#define MSGBASE_AREA_OPEN_EXISTING 0
#define MSGBASE_AREA_CREATE 1
#define MSGBASE_AREA_OPEN_OR_CREATE 2
#define MSGBASE_AREA_READ_ONLY 3

/* Message open modes. */
#define MSGBASE_OPEN_CREATE 0
#define MSGBASE_OPEN_READ 1
#define MSGBASE_OPEN_WRITE 2
#define MSGBASE_OPEN_READ_WRITE 3

/* Message numbers for msgbase_open_message that step from the current message. */
#define MSGBASE_MSG_CURRENT 0xFFFFFFFFu
#define MSGBASE_MSG_PREVIOUS 0xFFFFFFFEu
#define MSGBASE_MSG_NEXT 0xFFFFFFFDu

/* msgbase_uid_to_number modes. */
#define MSGBASE_UID_EXACT 0
#define MSGBASE_UID_AT_OR_ABOVE 1
#define MSGBASE_UID_AT_OR_BELOW 2

/* Values of msgbase_last_error(). */
#define MSGBASE_ERROR_NONE 0
#define MSGBASE_ERROR_BAD_HANDLE 1
#define MSGBASE_ERROR_FILE 2
#define MSGBASE_ERROR_NO_MEMORY 3
#define MSGBASE_ERROR_DISK_FULL 4
#define MSGBASE_ERROR_NO_ENTRY 5
#define MSGBASE_ERROR_BAD_ARGUMENT 6
#define MSGBASE_ERROR_MESSAGES_OPEN 7

#define MSGBASE_BAD_HANDLE_RESULT 0xFFFFFFFFu

/* Attribute bits of msgbase_message_header; the low 16 are the FTS-0001 attribute word. */
#define MSGBASE_ATTR_PRIVATE 0x0001u
#define MSGBASE_ATTR_RECEIVED 0x0004u
#define MSGBASE_ATTR_SENT 0x0008u
#define MSGBASE_ATTR_LOCAL 0x0100u

#define MSGBASE_REPLY_SLOTS 10

/* Room for any path msgbase_find_area gives, NUL included. */
#define MSGBASE_AREA_PATH_SIZE 1070

typedef struct msgbase_area msgbase_area;
typedef struct msgbase_message msgbase_message;

/* A date and a time of day in the MS-DOS layout.
   date: day 0-4, month 5-8, years since 1980 9-15.
   time: seconds/2 0-4, minutes 5-10, hours 11-15. */
typedef struct msgbase_dos_stamp {
    uint16_t date;
    uint16_t time;
} msgbase_dos_stamp;

/* zone:net/node.point; a point of 0 is the node itself. */
typedef struct msgbase_net_address {
    uint16_t zone;
    uint16_t net;
    uint16_t node;
    uint16_t point;
} msgbase_net_address;

/* The message header; text fields are NUL-terminated within their widths. The layout is
   fixed (240 bytes, reply_to at offset 176), so other languages can mirror it. */
typedef struct msgbase_message_header {
    uint32_t attributes;
    char from_name[36];
    char to_name[36];
    char subject[72];
    msgbase_net_address origin;
    msgbase_net_address destination;
    msgbase_dos_stamp written;
    msgbase_dos_stamp arrived;
    int16_t utc_offset;
    uint32_t reply_to;
    uint32_t replies[MSGBASE_REPLY_SLOTS];
    char fts_date[20];
} msgbase_message_header;

/* Starts the library with the zone that addresses without one take; always 0. Set it, and
   the lock wait, before threads share the library. */
MSGBASE_API int msgbase_open_interface(uint16_t default_zone);
/* Does nothing else; open areas stay open. Always 0. */
MSGBASE_API int msgbase_close_interface(void);

/* How long a writer waits for a byte lock another process holds (default 10 seconds). */
MSGBASE_API void msgbase_set_lock_wait(uint32_t milliseconds);
MSGBASE_API uint32_t msgbase_lock_wait(void);

/* Opens an area: the *.MSG directory, or the Squish base path without extension. */
MSGBASE_API msgbase_area* msgbase_open_area(const char* path, uint16_t mode, uint16_t type);
/* 1 when an area of that storage type exists at the path, else 0. */
MSGBASE_API int msgbase_validate_area(uint16_t type, const char* path);
/* Fails with MSGBASE_ERROR_MESSAGES_OPEN while messages of the area are open. */
MSGBASE_API int msgbase_close_area(msgbase_area* area);

/* What the handle holds now; each changes as messages are posted, killed and stepped to. */
MSGBASE_API uint32_t msgbase_area_message_count(const msgbase_area* area);
MSGBASE_API uint32_t msgbase_area_highest_number(const msgbase_area* area);
MSGBASE_API uint32_t msgbase_area_current_number(const msgbase_area* area);
/* MSGBASE_TYPE_MSG or MSGBASE_TYPE_SQUISH. */
MSGBASE_API uint32_t msgbase_area_type(const msgbase_area* area);
/* 1 when opened with MSGBASE_TYPE_ECHO, else 0. */
MSGBASE_API uint32_t msgbase_area_is_echo(const msgbase_area* area);
/* The high-water uid as the handle holds it: 0xFFFFFFFF in a *.MSG area until
   msgbase_get_high_water has read it. */
MSGBASE_API uint32_t msgbase_area_high_water(const msgbase_area* area);

/* Opens message `number`, or the one MSGBASE_MSG_CURRENT / _PREVIOUS / _NEXT names; with
   MSGBASE_OPEN_CREATE and number 0, a new message at the end of the area. */
MSGBASE_API msgbase_message* msgbase_open_message(msgbase_area* area, uint16_t mode,
                                                  uint32_t number);
MSGBASE_API int msgbase_close_message(msgbase_message* message);
/* Fills the header when not null, and copies up to text_length bytes of the text from
   `offset` and up to control_length bytes of the control information; a buffer given with
   length 0 counts as none. The result is the number of text bytes copied, or -1. */
MSGBASE_API int32_t msgbase_read_message(msgbase_message* message, msgbase_message_header* header,
                                         uint32_t offset, uint32_t text_length, char* text,
                                         uint32_t control_length, char* control);
/* Writes the header (when not null), the control information and text_length bytes of the
   text; append 1 adds to the text written so far. total_length is the whole text's length. */
MSGBASE_API int msgbase_write_message(msgbase_message* message, uint16_t append,
                                      const msgbase_message_header* header, const char* text,
                                      uint32_t text_length, uint32_t total_length,
                                      uint32_t control_length, const char* control);
MSGBASE_API int msgbase_kill_message(msgbase_area* area, uint32_t number);
MSGBASE_API int msgbase_lock_area(msgbase_area* area);
MSGBASE_API int msgbase_unlock_area(msgbase_area* area);
/* The text offset that the next read of the text starts at. */
MSGBASE_API int msgbase_set_position(msgbase_message* message, uint32_t position);
MSGBASE_API uint32_t msgbase_get_position(msgbase_message* message);
/* The uid of message `number`; in a *.MSG area the number is the uid. */
MSGBASE_API uint32_t msgbase_number_to_uid(msgbase_area* area, uint32_t number);
/* The number of the message with that uid, or with MSGBASE_UID_AT_OR_ABOVE / _AT_OR_BELOW the
   nearest above / below it; 0 when none qualifies. */
MSGBASE_API uint32_t msgbase_uid_to_number(msgbase_area* area, uint32_t uid, uint16_t mode);
/* The high-water mark as a message number: get gives the last message at or below the mark,
   set marks message `number` (a *.MSG area keeps the mark in message 1, written at close). */
MSGBASE_API uint32_t msgbase_get_high_water(msgbase_area* area);
MSGBASE_API int msgbase_set_high_water(msgbase_area* area, uint32_t number);
MSGBASE_API uint32_t msgbase_get_text_length(msgbase_message* message);
MSGBASE_API uint32_t msgbase_get_control_length(msgbase_message* message);

/* The calling thread's reason of its last failure (MSGBASE_ERROR_*). The *.MSG storage sets
   MSGBASE_ERROR_NONE when a call succeeds, the Squish storage leaves it: read it right after a
   call that reported failure. */
MSGBASE_API uint16_t msgbase_last_error(void);
/* The errno value behind the last failure, 0 when no system call failed. */
MSGBASE_API int msgbase_last_os_error(void);
/* A short English text for an MSGBASE_ERROR_* value ("unknown error" for any other); the
   text is static and never freed. */
MSGBASE_API const char* msgbase_error_text(uint16_t error);

/* Fills the date, the time of day and tm_isdst of *time from the stamp (tm_wday and tm_yday
   keep what they held); returns time. */
MSGBASE_API struct tm* msgbase_stamp_to_tm(msgbase_dos_stamp stamp, struct tm* time);
/* Each field taken modulo its width; years before 1980 wrap, odd seconds round down. */
MSGBASE_API msgbase_dos_stamp msgbase_tm_to_stamp(const struct tm* time);
/* The stamp read as local time; (time_t)-1 when the system cannot represent it. */
MSGBASE_API time_t msgbase_stamp_to_time(msgbase_dos_stamp stamp);
/* The local time of `seconds`; fails with MSGBASE_ERROR_BAD_ARGUMENT (and gives 1 January
   1980, 00:00) when the system cannot break it down. */
MSGBASE_API msgbase_dos_stamp msgbase_time_to_stamp(time_t seconds);
/* The current local date and time. */
MSGBASE_API msgbase_dos_stamp msgbase_current_stamp(void);

/* Looks the tag up in the area definition file (letters a-z matching in either case) and
   copies the area's path into path (path_size bytes, MSGBASE_AREA_PATH_SIZE is always enough)
   and its storage type, for msgbase_open_area, into *storage_type. Fails with
   MSGBASE_ERROR_FILE when the file cannot be opened, MSGBASE_ERROR_NO_ENTRY when no record has
   the tag (or its path is empty), MSGBASE_ERROR_BAD_ARGUMENT for a null argument or a path
   that does not fit. */
MSGBASE_API int msgbase_find_area(const char* area_file, const char* tag, char* path,
                                  uint32_t path_size, uint16_t* storage_type);

/* The library's version, "MAJOR.MINOR.PATCH". */
MSGBASE_API const char* msgbase_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MSGBASE_MSGBASE_C_H */
