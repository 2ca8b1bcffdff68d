#include "soundfiles/own_file.h"

#include "platform/platform.h"
#include "soundfiles/leftovers.h"

bool write_own_file(const std::string& dir, const std::string& name, const std::string& bytes, Journal& journal,
                    std::string& why) {
    const std::string prefix = dir + kPathSeparator;
    const std::string temporary = free_temporary_name(dir, name + ".", ".tmp");
    Failure failure;
    if (!journal.about_to_create(temporary, failure)) {
        why = failure.text();
        return false;
    }
    File file;
    FileStamp stamp;
    const bool created = file.create_new(prefix + temporary, &why);
    const bool made = created && file_stamp(file, stamp) && journal.made(temporary, stamp.id, failure);
    if (made && file.write(bytes.data(), bytes.size(), &why) && file.close(&why) &&
        rename_file(prefix + temporary, prefix + name, &why)) {
        (void)journal.gone(temporary, failure);
        return true;
    }
    if (why.empty()) why = failure.text();
    file.discard();
    // The file made under the temporary name is this run's own: it goes,
    // and where it cannot, the journal keeps its name for the next run.
    if (!created || remove_file(prefix + temporary, nullptr)) (void)journal.gone(temporary, failure);
    return false;
}
