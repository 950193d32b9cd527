#pragma once

// A tag writer that runs out of room, for tests of writes whose tag step
// finds the disk full, on any machine (no small file system of their own
// needed): the stand-in ExifTool reports every file as not updated, and the
// file system is measured as nearly full, as ExifTool's failed copy leaves
// it.

#include "exiftool_test_support.h"

#include "olv/core/file_system_room.h"

#include <QFile>
#include <QString>

namespace olv_test {

// Measures every file system as holding only this much room while it lives.
class room_probe
{
public:
    explicit room_probe(qint64 bytes)
    {
        olv::detail::set_file_system_room_probe([bytes](const QString&) { return bytes; });
    }
    ~room_probe() { olv::detail::set_file_system_room_probe({}); }
    room_probe(const room_probe&) = delete;
    room_probe& operator=(const room_probe&) = delete;
};

// Restarts the ExifTool worker on the stand-in script answering every
// command with ExifTool's report of a file it did not update (the text is
// kept in reply_file); env gives the variables back at its end. False when
// reply_file cannot be written.
inline bool use_tag_writer_that_updates_nothing(scoped_env& env, const QString& reply_file)
{
    QFile file(reply_file);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write("    0 image files updated\n    1 files weren't updated due to errors\n");
    file.close();
    env.set("OLV_EXIFTOOL", stand_in_script().toUtf8());
    env.set("OLV_FAKE_EXIFTOOL_MODE", "reply");
    env.set("OLV_FAKE_EXIFTOOL_REPLY", QFile::encodeName(reply_file));
    env.unset("OLV_FAKE_EXIFTOOL_LOG");
    env.unset("OLV_FAKE_EXIFTOOL_GATE");
    reset_worker();
    return true;
}

} // namespace olv_test
