/* The yardstick of a durable rebuild of the new pair: the least file work
 * that building a new pair safely takes, done by plain C, to time the tool
 * against. It does what the tool does when one patch line changed:
 *
 *   - lists the new directory and stats every file in it (the tool looks
 *     at its WAV files' stamps);
 *   - reads the game's soundidx.mul and sound.mul, the patch list and each
 *     WAV file that it names;
 *   - writes its journal a line, and its record of the WAV files through a
 *     temporary file and a rename;
 *   - writes the new soundidx.mul and sound.mul as temporary files (every
 *     8 MiB of sound.mul sent on to the disk while it goes on, as the tool
 *     does), syncs them and the journal, renames the earlier pair aside and the new one
 *     in place, removes the earlier pair and syncs the directory.
 *
 *   yardstick OLD_DIR NEW_DIR
 *
 * It trusts its input (the benchmark's archive): a WAV file's samples are
 * what follows its "data" chunk's header. Exits 0 when all went well. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kSlots = 4096, kRecord = 12, kTitle = 32 };

static void die(const char* what) {
    perror(what);
    exit(1);
}

static uint32_t get32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* The whole file at `path`, its size in `size`. */
static unsigned char* slurp(const char* path, size_t* size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) die(path);
    unsigned char* bytes = malloc((size_t)st.st_size + 1);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        const ssize_t n = read(fd, bytes + got, (size_t)st.st_size - got);
        if (n <= 0) die(path);
        got += (size_t)n;
    }
    close(fd);
    *size = got;
    return bytes;
}

static void write_all(int fd, const void* bytes, size_t size, const char* what) {
    const unsigned char* p = bytes;
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) die(what);
        p += n;
        size -= (size_t)n;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: yardstick OLD_DIR NEW_DIR\n");
        return 2;
    }
    char path[4096];
    char other[4096];
    const char* old_dir = argv[1];
    const char* new_dir = argv[2];

    /* The new directory's files, each stamped; the record lists them. */
    DIR* dir = opendir(new_dir);
    if (dir == NULL) die(new_dir);
    size_t record_size = 0;
    char* record = malloc(1);
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) die(entry->d_name);
        char line[512];
        const int n = snprintf(line, sizeof line, "%s %lld %lld %ld\n", entry->d_name, (long long)st.st_size,
                               (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        record = realloc(record, record_size + (size_t)n);
        memcpy(record + record_size, line, (size_t)n);
        record_size += (size_t)n;
    }

    /* The game's pair. */
    size_t index_size = 0;
    snprintf(path, sizeof path, "%s/soundidx.mul", old_dir);
    unsigned char* index = slurp(path, &index_size);
    /* sound.mul is read a sound at a time into one buffer, as the tool
     * reads it: a buffer of the whole file would cost a page fault per
     * page. */
    snprintf(path, sizeof path, "%s/sound.mul", old_dir);
    const int data_fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat data_stat;
    if (data_fd < 0 || fstat(data_fd, &data_stat) != 0) die(path);
    const size_t data_size = (size_t)data_stat.st_size;
    size_t buffer_size = 1 << 20;
    unsigned char* buffer = malloc(buffer_size);
    if (index_size < (size_t)kSlots * kRecord) die("soundidx.mul is short");

    /* The patch list: the file named for each slot. */
    char* named[kSlots] = {0};
    size_t list_size = 0;
    snprintf(path, sizeof path, "%s/patch_list.txt", new_dir);
    char* list = (char*)slurp(path, &list_size);
    list[list_size] = '\0';
    for (char* line = strtok(list, "\r\n"); line != NULL; line = strtok(NULL, "\r\n")) {
        char* hash = strchr(line, '#');
        if (hash == NULL || line[0] < '0' || line[0] > '9') continue;
        *hash = '\0';
        const int slot = atoi(line);
        if (slot >= 0 && slot < kSlots) named[slot] = hash + 1;
    }

    /* The journal says a pair is being made. */
    snprintf(path, sizeof path, "%s/YARD_JOURNAL.txt", new_dir);
    const int journal = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (journal < 0) die(path);
    write_all(journal, "new sound.mul.tmp soundidx.mul.tmp\n", 35, path);

    /* The record, through a temporary file and a rename. */
    snprintf(path, sizeof path, "%s/YARD_RECORD.txt.tmp", new_dir);
    snprintf(other, sizeof other, "%s/YARD_RECORD.txt", new_dir);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) die(path);
    write_all(fd, record, record_size, path);
    close(fd);
    if (rename(path, other) != 0) die(other);

    /* The new pair as temporary files. */
    char sound_tmp[4096];
    char index_tmp[4096];
    snprintf(sound_tmp, sizeof sound_tmp, "%s/sound.mul.yard.tmp", new_dir);
    snprintf(index_tmp, sizeof index_tmp, "%s/soundidx.mul.yard.tmp", new_dir);
    const int sound_fd = open(sound_tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int index_fd = open(index_tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (sound_fd < 0 || index_fd < 0) die("the temporary pair");
    unsigned char* new_index = calloc(kSlots, kRecord);
    uint32_t offset = 0;
    uint32_t written_out = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (offset - written_out >= (8U << 20)) {
            (void)sync_file_range(sound_fd, written_out, offset - written_out, SYNC_FILE_RANGE_WRITE);
            written_out = offset;
        }
        unsigned char* record_out = new_index + (size_t)slot * kRecord;
        const unsigned char* record_in = index + (size_t)slot * kRecord;
        if (named[slot] != NULL) {
            size_t wav_size = 0;
            snprintf(path, sizeof path, "%s/%s", new_dir, named[slot]);
            unsigned char* wav = slurp(path, &wav_size);
            size_t at = 12;
            while (at + 8 <= wav_size && memcmp(wav + at, "data", 4) != 0) at += 8 + get32(wav + at + 4);
            if (at + 8 > wav_size) die("a WAV file without its data");
            const uint32_t samples = get32(wav + at + 4);
            char title[kTitle] = {0};
            strncpy(title, named[slot], kTitle - 1);
            write_all(sound_fd, title, kTitle, sound_tmp);
            write_all(sound_fd, wav + at + 8, samples, sound_tmp);
            put32(record_out, offset);
            put32(record_out + 4, samples + kTitle);
            memcpy(record_out + 8, record_in + 8, 4);
            offset += samples + kTitle;
            free(wav);
        } else if (get32(record_in) != 0xFFFFFFFFu && get32(record_in + 4) != 0) {
            const uint32_t at = get32(record_in);
            const uint32_t length = get32(record_in + 4);
            if ((size_t)at + length > data_size) die("an entry past sound.mul's end");
            if (length > buffer_size) {
                buffer_size = length;
                buffer = realloc(buffer, buffer_size);
            }
            if (pread(data_fd, buffer, length, at) != (ssize_t)length) die("sound.mul");
            write_all(sound_fd, buffer, length, sound_tmp);
            put32(record_out, offset);
            put32(record_out + 4, length);
            memcpy(record_out + 8, record_in + 8, 4);
            offset += length;
        } else {
            memcpy(record_out, record_in, kRecord);
        }
    }
    write_all(index_fd, new_index, (size_t)kSlots * kRecord, index_tmp);
    if (fdatasync(sound_fd) != 0 || fdatasync(index_fd) != 0 || fdatasync(journal) != 0) die("fdatasync");
    close(sound_fd);
    close(index_fd);

    /* The earlier pair aside, the new one in place, the earlier one gone. */
    const char* names[2] = {"sound.mul", "soundidx.mul"};
    const char* temporaries[2] = {sound_tmp, index_tmp};
    for (int k = 0; k < 2; ++k) {
        snprintf(path, sizeof path, "%s/%s", new_dir, names[k]);
        snprintf(other, sizeof other, "%s/%s.yard.old", new_dir, names[k]);
        if (rename(path, other) != 0) die(path);
    }
    for (int k = 0; k < 2; ++k) {
        snprintf(path, sizeof path, "%s/%s", new_dir, names[k]);
        if (rename(temporaries[k], path) != 0) die(path);
    }
    for (int k = 0; k < 2; ++k) {
        snprintf(other, sizeof other, "%s/%s.yard.old", new_dir, names[k]);
        if (unlink(other) != 0) die(other);
    }
    write_all(journal, "done\n", 5, "the journal");
    close(journal);
    fd = open(new_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) die(new_dir);
    close(fd);
    closedir(dir);
    return 0;
}
