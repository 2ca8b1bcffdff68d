#include "soundfiles/replace_pair.h"

namespace {

class Replacement {
public:
    Replacement(const PairNames& written, const PairNames& target, const PairNames& backup,
                const PairOperations& operations)
        : written_(written), target_(target), backup_(backup), op_(operations) {}

    PairReplacement run() {
        had_sound_ = path_kind(target_.sound) != PathKind::kMissing;
        had_index_ = path_kind(target_.index) != PathKind::kMissing;
        if (had_sound_ && !step(target_.sound, backup_.sound, target_.sound)) return back_out();
        sound_aside_ = had_sound_;
        if (had_index_ && !step(target_.index, backup_.index, target_.index)) return back_out();
        index_aside_ = had_index_;
        if (!step(written_.sound, target_.sound, target_.sound)) return back_out();
        sound_in_ = true;
        if (!step(written_.index, target_.index, target_.index)) return back_out();
        result_.replaced = true;
        // The new pair is in place: the run has done its work. A backup
        // that cannot go is said, with what to do.
        for (const auto& [aside, name] :
             {std::pair<bool, const std::string*>{sound_aside_, &backup_.sound}, {index_aside_, &backup_.index}}) {
            std::string why;
            if (aside && !op_.remove(*name, &why)) {
                result_.left.push_back("the earlier " + file_of(*name) + " stays as " + *name +
                                       " (it could not be removed: " + why + "); delete it");
            }
        }
        return result_;
    }

private:
    static std::string file_of(const std::string& path) {
        return path.find("soundidx.mul") != std::string::npos ? "soundidx.mul" : "sound.mul";
    }

    bool step(const std::string& from, const std::string& to, const std::string& about) {
        std::string why;
        if (op_.rename(from, to, &why)) return true;
        result_.failed_path = about;
        result_.reason = why;
        return false;
    }

    // Back to the earlier pair: the new files go, the earlier ones come
    // back. Where that fails, no file of the earlier pair is put back beside
    // a file of the new one.
    PairReplacement back_out() {
        std::string why;
        // 1. The new sound.mul leaves its place, and the new files go.
        if (sound_in_ && !op_.remove(target_.sound, &why)) {
            // It stays: then the earlier pair stays aside as well, and the
            // new index is kept to finish the new pair by hand.
            result_.left.push_back("sound.mul is the new one (" + target_.sound + " could not be removed: " + why +
                                   "), but the new soundidx.mul "
                                   "could not be put beside it: it is " +
                                   written_.index);
            result_.left.push_back("to finish the new archive, rename " + written_.index + " to " + target_.index);
            say_where_the_earlier_pair_is();
            return result_;
        }
        if (!sound_in_) remove_new(written_.sound);
        remove_new(written_.index);
        // 2. The earlier files come back, sound.mul first; where it cannot,
        //    the earlier index stays aside too.
        if (sound_aside_ && !op_.rename(backup_.sound, target_.sound, &why)) {
            result_.left.push_back("the earlier sound.mul could not be put back (" + why + ")");
            say_where_the_earlier_pair_is();
            return result_;
        }
        if (index_aside_ && !op_.rename(backup_.index, target_.index, &why)) {
            // The earlier sound.mul is back alone: it goes aside again, so
            // that the directory holds no pair rather than half of one.
            result_.left.push_back("the earlier soundidx.mul could not be put back (" + why + ")");
            if (sound_aside_ && !op_.rename(target_.sound, backup_.sound, nullptr)) {
                result_.left.push_back("the earlier sound.mul is back in place as " + target_.sound +
                                       ", but the earlier soundidx.mul is " + backup_.index + ": rename it to " +
                                       target_.index);
                return result_;
            }
            say_where_the_earlier_pair_is();
        }
        return result_;
    }

    void remove_new(const std::string& path) {
        std::string why;
        if (!op_.remove(path, &why)) {
            result_.left.push_back("the unfinished new file " + path + " could not be removed (" + why +
                                   "); delete it");
        }
    }

    void say_where_the_earlier_pair_is() {
        if (!sound_aside_ && !index_aside_) return;
        std::string files;
        if (sound_aside_) files += backup_.sound + " to " + target_.sound;
        if (sound_aside_ && index_aside_) files += " and ";
        if (index_aside_) files += backup_.index + " to " + target_.index;
        result_.left.push_back(
            "the earlier pair is kept as it was under other names: to get it back, "
            "rename " +
            files);
    }

    const PairNames& written_;
    const PairNames& target_;
    const PairNames& backup_;
    const PairOperations& op_;
    bool had_sound_ = false;
    bool had_index_ = false;
    bool sound_aside_ = false;
    bool index_aside_ = false;
    bool sound_in_ = false;
    PairReplacement result_;
};

}  // namespace

PairReplacement replace_pair(const PairNames& written, const PairNames& target, const PairNames& backup,
                             const PairOperations& operations) {
    return Replacement(written, target, backup, operations).run();
}
