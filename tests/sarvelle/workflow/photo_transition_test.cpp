// One photo transition at a time: every transition of the photo workflow
// (steps, thumbnail, file-open event, watched-folder newcomer, the saves,
// Delete, the AI mask) is interrupted at every event-loop pass it makes by an
// intruder (the step key, a thumbnail click, the remote peer's LoadFiles, a
// new file in the watched folder). Afterwards every brush file holds
// markings its own photo had, every output equals a save of its photo alone,
// and the window shows one photo with its own markings.

#include "support/workflow_fixture.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/run_support.h"
#include "workflow/support/pass_probe.h"
#include "workflow/support/saved_files.h"

#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/quiet_stdout.h"
#include "../../support/test_image_files.h"

#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::pass_probe;
using sarvelle_test::brush_picture;
using sarvelle_test::mask_image;
using sarvelle_test::save_folders_fixture;

using olv_test::quiet_stdout;
using bytes = std::vector<unsigned char>;

// The longest a transition with its intruder may take to settle.
constexpr int settle_ms = 60000;

// Markings told apart by seed.
mask_image markings(QSize size, int seed)
{
    // Values run from 20 to 219, so no marked pixel is ever zero. The pixel at (0, 0) is 49 for
    // seed 1, since 29 + 20 = 49, and 81 for seed 9, since 261 % 200 + 20 = 81. Two masks of one
    // size but different seeds therefore differ in their bytes.
    return make_mask(size.width(), size.height(),
        [seed](int x, int y) { return static_cast<unsigned char>((x * 7 + y * 3 + seed * 29) % 200 + 20); });
}

bytes bytes_of(const mask_image& mask)
{
    // An empty mask becomes an empty vector without its data pointer being read.
    return mask.size == 0 ? bytes() : bytes(mask.data, mask.data + mask.size);
}

// What the window is doing when it is interrupted. A new value needs a case in name_of and
// run_transition, and a place in the instantiated table below, or it is never run.
enum class transition {
    step_forward,
    step_back,
    thumbnail_open,
    file_open,
    newcomer,
    single_save,
    folder_save,
    auto_save,
    delete_photo,
    ai_mask,
};

// What breaks into a transition. Each value has its case in fire, and settled holds the extra
// condition for those whose effect arrives later than the call that starts it.
enum class intruder { step_key, thumbnail_click, remote_load_files, new_file };

// The names go into the generated test names as well as the failure texts, so they must stay
// distinct and use only letters, digits and underscores, as GoogleTest requires.
const char* name_of(transition t)
{
    switch (t) {
    case transition::step_forward: return "step_forward";
    case transition::step_back: return "step_back";
    case transition::thumbnail_open: return "thumbnail_open";
    case transition::file_open: return "file_open";
    case transition::newcomer: return "newcomer";
    case transition::single_save: return "single_save";
    case transition::folder_save: return "folder_save";
    case transition::auto_save: return "auto_save";
    case transition::delete_photo: return "delete_photo";
    case transition::ai_mask: return "ai_mask";
    }
    return "?";
}

const char* name_of(intruder i)
{
    switch (i) {
    case intruder::step_key: return "step_key";
    case intruder::thumbnail_click: return "thumbnail_click";
    case intruder::remote_load_files: return "remote_load_files";
    case intruder::new_file: return "new_file";
    }
    return "?";
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the enum. Without it a parameter would be printed as raw bytes or a number.
void PrintTo(transition t, std::ostream* out)
{
    *out << name_of(t);
}

void PrintTo(intruder i, std::ostream* out)
{
    *out << name_of(i);
}

bool saves(transition t)
{
    return t == transition::single_save || t == transition::folder_save || t == transition::auto_save;
}

// Keeps three copies of the truth beside the window under test: pristine/ with the prepared files,
// reference/ with saves of single photos, and the allowed map with the mask bytes each photo may
// hold. The order is prepare_folder, then make_references, then start_run for each run, because
// start_run takes the two extra photos out of the folder and the references need them there.
class transition_fixture : public save_folders_fixture
{
protected:
    transition_fixture()
    {
        // The remembered size is static and outlives the window, so it is cleared here and again
        // in the destructor. Otherwise one test's photo size would reach the next.
        MainWindow::remembered_photo_size = QSize();
        QDir(folder.path()).mkpath(QStringLiteral("pristine"));
        QDir(folder.path()).mkpath(QStringLiteral("reference"));
        // The trailing slash lets file names be appended directly, as in pristine + entry.
        pristine = file_path(QStringLiteral("pristine")) + QLatin1Char('/');
        reference = file_path(QStringLiteral("reference")) + QLatin1Char('/');
        window->settings.setValue(QStringLiteral("auto_save_only_when_loading"), false);
        // Test files are written whole before they are loaded.
        window->file_growth_pause = [] {};
        // Outputs as PNG only, with a white ground so every pixel shows.
        window->graphics_view->background_type = 1;
    }
    ~transition_fixture() override { MainWindow::remembered_photo_size = QSize(); }

    // All five photos differ in size as well as in seed, so markings that end up at the wrong
    // photo show in the mask's dimensions and not just in its bytes.
    struct photo
    {
        QString name;
        QSize size;
        int seed;
    };

    // The photos of the folder and the one the new-file intruder brings.
    const std::vector<photo> photos_in_folder{
        {QStringLiteral("a"), QSize(40, 30), 1}, {QStringLiteral("b"), QSize(48, 36), 2},
        {QStringLiteral("c"), QSize(36, 28), 3}};
    // This photo and the next are prepared and given references like the others, but start_run
    // leaves their images out of the folder. They appear only when the new_file intruder or the
    // newcomer transition copies them in.
    const photo arriving{QStringLiteral("m"), QSize(32, 24), 4};
    const photo newcomer_photo{QStringLiteral("n"), QSize(44, 26), 5};
    // The seed of the markings given to "a" before each transition.
    static constexpr int marked_seed = 9;

    QString path_of(const QString& name) const { return photos + name + QStringLiteral(".png"); }

    std::vector<photo> all_photos() const
    {
        std::vector<photo> all = photos_in_folder;
        all.push_back(arriving);
        all.push_back(newcomer_photo);
        return all;
    }

    // Returns a pointer to the fixture's own members, which stays valid as long as the fixture.
    // Searching the vector from all_photos instead would hand out a pointer into a temporary copy.
    // An unknown base name gives nullptr, which check_files reports as a failure.
    const photo* photo_named(const QString& base) const
    {
        for (const photo* p : {&photos_in_folder[0], &photos_in_folder[1], &photos_in_folder[2], &arriving,
                 &newcomer_photo}) {
            if (p->name == base) {
                return p;
            }
        }
        return nullptr;
    }


    // The folder's photos with brush files holding their own markings,
    // written by the window; kept in pristine/.
    void prepare_folder()
    {
        const quiet_stdout quiet;
        for (const photo& p : all_photos()) {
            const QString path = path_of(p.name);
            ASSERT_TRUE(olv_test::write_freeimage(
                olv_test::gradient_image(p.size.width(), p.size.height()), path, FIF_PNG));
            // Clears the record of the previous photo's save, so that it has no bearing on the
            // save of this one.
            window->last_brush_save = brush_save_record{};
            window->load_photo(path, true, true, true, false);
            window->image_mask_brush = markings(p.size, p.seed);
            // A ready AI mask: the saves ask the ML service nothing.
            window->image_mask_ai = sarvelle_test::make_subject_disc(p.size.width(), p.size.height());
            window->update_image_mask_combined_rotated();
            window->brush_markings_changed = true;
            window->save_brush(false, QString(), true);
            ASSERT_TRUE(window->ai_mask_ready) << p.name.toStdString();
            // The expected bytes come from markings itself and not from the file just written, so
            // a brush file that was stored wrongly is noticed in check_files too.
            allowed[p.name].insert(bytes_of(markings(p.size, p.seed)));
        }
        // Runs after all five photos are saved, so pristine/ receives the images together with the
        // brush files the window wrote beside them.
        for (const QString& entry : QDir(photos).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(photos + entry, pristine + entry));
        }
        // "b" serves the thumbnail_open transition and "c" the thumbnail_click intruder. The two
        // must differ, or the click would ask for the photo that is already being opened.
        for (const QString& name : {QStringLiteral("b"), QStringLiteral("c")}) {
            thumbnails[name] = std::make_unique<widget_thumbnail>(path_of(name), path_of(name), nullptr);
        }
        // "a" may hold two sets of markings: seed 1 from its prepared brush file, and seed 9,
        // which start_run puts in the window. Which of them is on disk after a run depends on
        // whether the new ones were saved.
        allowed[QStringLiteral("a")].insert(bytes_of(markings(photos_in_folder[0].size, marked_seed)));
    }

    // The folder as prepared, "a" shown with new markings not yet saved.
    void start_run()
    {
        // The copies below raise no change signal: the watched folders are
        // left while the files change and watched again afterwards.
        const QStringList watched = window->newcomer_watcher.directories();
        // Qt prints a warning when removePaths is given an empty list.
        if (!watched.isEmpty()) {
            window->newcomer_watcher.removePaths(watched);
        }
        // Both folders are emptied, hidden files included, because check_files examines whatever
        // it finds there and leftovers of the previous pass would be judged as results of this
        // one.
        for (const QString& dir : {photos, out}) {
            for (const QString& entry : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
                QFile::remove(dir + entry);
            }
        }
        for (const QString& entry : QDir(pristine).entryList(QDir::Files)) {
            // Only the two images are held back. The brush files of "m" and "n" are restored with
            // the rest, so check_files looks at them in every run, whether or not their photos
            // arrive.
            if (entry != arriving.name + QStringLiteral(".png") && entry != newcomer_photo.name + QStringLiteral(".png")) {
                ASSERT_TRUE(QFile::copy(pristine + entry, photos + entry));
            }
        }
        if (!watched.isEmpty()) {
            window->newcomer_watcher.addPaths(watched);
        }
        // The files on disk were just replaced, so images kept in memory from the previous run
        // must not stand in for them.
        window->buffered_images.clear();
        window->thumbnail_cache.clear();
        window->last_brush_save = brush_save_record{};
        window->brush_markings_changed = false;
        window->controls_changed = false;
        // Moves the timer's start 100 seconds into the past, so the time since the last opening
        // reads as long, however quickly one run follows another.
        window->file_open_timer.start -= std::chrono::seconds(100);
        MainWindow::remembered_photo_size = QSize();
        window->save_folder = out;
        {
            const quiet_stdout quiet;
            window->load_photo(path_of(QStringLiteral("a")), true, true, true, false);
        }
        // Comes after the copying, so that "a", "b" and "c" count as known and only a file copied
        // in later is new. settled relies on the same list to tell when "m" has been noticed.
        window->refresh_detect_newcomer_list();
        // What the load left in the queue is over before the run starts.
        QCoreApplication::processEvents();
        // Set only after the load and the event pass above, since loading "a" brings in the
        // markings of its brush file. The changed flag then tells the window that it holds work
        // not yet on disk, which is what a badly timed intruder could lose or write to another
        // photo.
        window->image_mask_brush = markings(photos_in_folder[0].size, marked_seed);
        window->update_image_mask_combined_rotated();
        window->brush_markings_changed = true;
    }

    // Starts the transition; for the ones the event loop drives, done tells
    // when they are over.
    void run_transition(transition t)
    {
        // Each case starts from "a" as start_run left it. Most go through the same entry as the
        // user, a button or a thumbnail, and the others call the window's own slot or function.
        switch (t) {
        case transition::step_forward:
            window->button_photo_next->click();
            break;
        case transition::step_back:
            window->button_photo_previous->click();
            break;
        case transition::thumbnail_open:
            thumbnails[QStringLiteral("b")]->click();
            break;
        case transition::file_open: {
            // sendEvent delivers the event before it returns, so it can live on the stack;
            // postEvent would need one allocated on the heap.
            QFileOpenEvent open(path_of(QStringLiteral("c")));
            QCoreApplication::sendEvent(window.get(), &open);
            break;
        }
        case transition::newcomer:
            QFile::copy(pristine + newcomer_photo.name + QStringLiteral(".png"), path_of(newcomer_photo.name));
            // Called directly so that the run does not depend on when the folder watcher reports
            // the new file.
            window->newcomer_detector();
            break;
        case transition::single_save:
            window->slot_save_single();
            break;
        case transition::folder_save:
            window->process_folder();
            break;
        case transition::auto_save:
            window->auto_save();
            break;
        case transition::delete_photo:
            window->slot_remove_single();
            break;
        case transition::ai_mask:
            window->calc_ai_mask([] {}, true);
            break;
        }
    }

    // Called by the probe from inside an event-loop pass, so the transition is still on the call
    // stack while this runs. That nesting is the situation the tests are about.
    void fire(intruder i)
    {
        switch (i) {
        case intruder::step_key:
            window->button_photo_next->click();
            break;
        case intruder::thumbnail_click:
            thumbnails[QStringLiteral("c")]->click();
            break;
        case intruder::remote_load_files: {
            // Cleared before the call goes out, so that settled cannot take the true left by an
            // earlier reply for this one's answer.
            load_files_done = false;
            olv::ipc_v2_response* reply = peer->call_async(
                QStringLiteral("LoadFiles"), QVariantMap{{QStringLiteral("Photo"), path_of(QStringLiteral("b"))}});
            QObject::connect(reply, &olv::ipc_v2_response::finished, [this] { load_files_done = true; });
            break;
        }
        case intruder::new_file:
            // Only places the file; unlike the newcomer transition it does not call the detector,
            // so the window has to notice the file by itself. QFile::copy does not overwrite,
            // which works here because start_run removed the copy of the previous run.
            QFile::copy(pristine + arriving.name + QStringLiteral(".png"), path_of(arriving.name));
            break;
        }
    }

    bool settled(intruder i, bool fired) const
    {
        // Newcomers that waited for a transition are taken by the half-second
        // upkeep once the window is idle; it runs here as soon as it may
        // instead of at its timer's next turn.
        if (window->is_busy_newcomer_queue && !window->transition_under_way() && !window->is_busy_saving &&
            window->after_transition.empty() && window->folder_run_photo.isEmpty() && !window->save_pending) {
            window->qtimer_every_half_second();
        }
        // All six signs of work have to be clear at once. Work may move from one to another, for
        // instance from the waiting list into a transition, so looking at one alone could end the
        // wait too early.
        if (window->transition_under_way() || !window->after_transition.empty() || window->is_busy_saving ||
            window->is_busy_newcomer_queue || !window->folder_run_photo.isEmpty() || window->save_pending) {
            return false;
        }
        // If the transition made fewer than k passes, the intruder never came in, and waiting for
        // its reply or its file would last until the time limit.
        if (!fired) {
            return true;
        }
        switch (i) {
        case intruder::remote_load_files:
            return load_files_done;
        case intruder::new_file:
            // An idle window is not enough here, since it is also idle before it has noticed the
            // file.
            return window->newcomer_known_files.count(path_of(arriving.name)) != 0;
        default:
            return true;
        }
    }

    // A folder run has been asked for, or runs.
    bool folder_run_over(transition t) const
    {
        // True at once for every transition other than folder_save. For that one it turns true
        // when no save is pending, no photo of the run is named and nothing is being saved.
        return t != transition::folder_save ||
               (!window->save_pending && window->folder_run_photo.isEmpty() && !window->is_busy_saving);
    }

    // The base name of the photo an output or brush file belongs to.
    static QString owner_of(const QString& file)
    {
        // Cuts at the first dot or underscore, so "a.png" and a name such as "a_x.png" both give
        // "a". This holds because no photo name contains either character; a name with neither is
        // returned whole.
        const QString name = QFileInfo(file).fileName();
        const int cut = name.indexOf(QRegularExpression(QStringLiteral("[._]")));
        return cut < 0 ? name : name.left(cut);
    }

    // Every brush file, output and the window agree with their photos.
    void check_files(const std::string& where)
    {
        for (const QString& entry : QDir(photos).entryList({QStringLiteral("*.brush")}, QDir::Files)) {
            const QString base = owner_of(entry);
            const photo* p = photo_named(base);
            ASSERT_NE(p, nullptr) << where << ": " << entry.toStdString();
            const mask_image held = brush_picture(photos + entry);
            EXPECT_EQ(QSize(held.width, held.height), p->size) << where << ": " << entry.toStdString();
            // The set holds whole masks, so a mixture of two valid masks fails as surely as a
            // foreign one.
            EXPECT_EQ(allowed[base].count(bytes_of(held)), 1u)
                << where << ": " << entry.toStdString() << " holds markings its photo never had";
        }
        for (const QString& entry : QDir(out).entryList(QDir::Files | QDir::Hidden)) {
            const QImage written(out + entry);
            // The index operator adds an empty list for a name without a reference, and the
            // assertion below then reports it as an unexpected output.
            const QStringList candidates = references[entry];
            ASSERT_FALSE(candidates.isEmpty()) << where << ": unexpected output " << entry.toStdString();
            bool matches = false;
            for (const QString& candidate : candidates) {
                // Both sides are converted to one pixel format first, so that a difference in how
                // the PNG was stored does not count, only a difference in pixels. An output of "a"
                // may match either of its two references, seed 1 or seed 9.
                matches = matches || QImage(candidate).convertToFormat(QImage::Format_ARGB32) ==
                                         written.convertToFormat(QImage::Format_ARGB32);
            }
            EXPECT_TRUE(matches) << where << ": " << entry.toStdString()
                                 << " differs from a save of its photo alone";
        }
        // The path in the text field and the photo the window holds are compared before the size
        // and the markings, because the checks that follow look up the expected photo from the
        // text shown.
        const QString shown = sv_controls::text(window->le_photo);
        EXPECT_EQ(shown, window->photo_file.path) << where;
        const photo* p = photo_named(QFileInfo(shown).completeBaseName());
        ASSERT_NE(p, nullptr) << where << ": shows " << shown.toStdString();
        EXPECT_EQ(QSize(window->image_input.width(), window->image_input.height()), p->size) << where;
        EXPECT_EQ(allowed[p->name].count(bytes_of(window->image_mask_brush)), 1u)
            << where << ": the window shows markings " << p->name.toStdString() << " never had";
    }

    // Saves of each photo alone, with the markings it may have: the outputs
    // a run may leave, by file name.
    void make_references()
    {
        const quiet_stdout quiet;
        // The window saves into reference/ for the whole loop and is pointed back at out when it
        // ends. The five photos give six saves, since "a" is saved once with each of its two
        // seeds.
        window->save_folder = reference;
        for (const photo& p : all_photos()) {
            std::vector<int> seeds{p.seed};
            if (p.name == QStringLiteral("a")) {
                seeds.push_back(marked_seed);
            }
            for (int seed : seeds) {
                start_reference(p, seed);
            }
        }
        window->save_folder = out;
    }

    void start_reference(const photo& p, int seed)
    {
        // Removes what is left without the prefix, so that after the save every such file is known
        // to come from this photo and seed.
        for (const QString& entry : QDir(reference).entryList(QDir::Files | QDir::Hidden)) {
            if (!entry.startsWith(QStringLiteral("ref-"))) {
                QFile::remove(reference + entry);
            }
        }
        MainWindow::remembered_photo_size = QSize();
        // Dropping the buffered images and the remembered size makes this save depend on its own
        // photo alone, which is what the outputs of the runs are measured against.
        window->buffered_images.clear();
        window->load_photo(path_of(p.name), true, true, true, false);
        window->image_mask_brush = markings(p.size, seed);
        window->update_image_mask_combined_rotated();
        window->brush_markings_changed = false;
        // Follows the load, because the output name has to belong to the photo now shown, and
        // precedes the save that writes under it.
        window->set_output_filename();
        window->update_images(nullptr, false);
        window->save(QString());
        for (const QString& entry : QDir(reference).entryList(QDir::Files)) {
            if (entry.startsWith(QStringLiteral("ref-"))) {
                continue;
            }
            // The seed in the prefix keeps the two saves of "a" apart: one output name becomes
            // ref-1- and ref-9- plus that name. The map is still keyed by the plain name, which is
            // what a run leaves in out.
            const QString kept = reference + QStringLiteral("ref-%1-").arg(seed) + entry;
            QFile::rename(reference + entry, kept);
            references[entry].append(kept);
        }
        // The reference save leaves the brush file as it was prepared.
        QFile::remove(sv_brush_file::path_for(path_of(p.name)));
        QFile::copy(pristine + QFileInfo(sv_brush_file::path_for(path_of(p.name))).fileName(),
            sv_brush_file::path_for(path_of(p.name)));
    }

    void start_remote()
    {
        server_name = olv_test::free_ipc_server_name();
        ASSERT_FALSE(server_name.isEmpty());
        // The name is set before the queue starts, and the queue runs before the peer connects to
        // it.
        window->enable_remote_mode(server_name);
        ASSERT_TRUE(window->start_remote_queue());
        peer = std::make_unique<olv::ipc_v2_client>();
        ASSERT_TRUE(olv_test::connect_ipc_peer(*peer, server_name, window->ipc_server));
    }

    QString pristine;
    QString reference;
    // Photo base name to the bytes of every mask that photo may hold, filled by prepare_folder.
    std::map<QString, std::set<bytes>> allowed;
    // Plain output file name to the paths of the reference images it may equal, filled by
    // start_reference.
    std::map<QString, QStringList> references;
    QString server_name;
    std::unique_ptr<olv::ipc_v2_client> peer;
    // Starts true because no call is outstanding; only the remote_load_files intruder clears it.
    bool load_files_done = true;
    std::map<QString, std::unique_ptr<widget_thumbnail>> thumbnails;
    olv_test::direct_ml_servers servers;
};

class photo_transitions : public transition_fixture,
                          public testing::WithParamInterface<std::tuple<transition, intruder>>
{
};

TEST_P(photo_transitions, an_intruder_at_every_pass_leaves_every_file_with_its_own_photo)
{
    const transition t = std::get<0>(GetParam());
    const intruder i = std::get<1>(GetParam());
    sv_controls::set_checked(window->cb_detect_newcomer, true);
    ASSERT_NO_FATAL_FAILURE(prepare_folder());
    ASSERT_NO_FATAL_FAILURE(make_references());
    ASSERT_NO_FATAL_FAILURE(start_remote());
    if (t == transition::ai_mask) {
        ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
    }
    sv_controls::set_checked(window->cb_auto_save, t == transition::auto_save);
    olv_test::box_recorder boxes(true);

    // The number of passes is not known beforehand. The first run, with the intruder at pass 1,
    // counts them and fixes the end of the loop: if it counts 5, the runs are k = 1 to 5.
    int total = -1;
    for (int k = 1; total < 0 || k <= total; ++k) {
        const std::string where = std::string(name_of(t)) + " with " + name_of(i) + " at pass " + std::to_string(k);
        ASSERT_NO_FATAL_FAILURE(start_run());
        bool busy_at_every_pass = true;
        bool running = false;
        // Created before the transition starts, so that its very first pass is counted and can be
        // interrupted.
        pass_probe probe(k, [this, i] { fire(i); }, [this, t, &running, &busy_at_every_pass](int) {
            if (running && saves(t) && !folder_run_over(t)) {
                const QVariant busy =
                    window->ipc_query(QVariantMap{{QStringLiteral("Value"), QStringLiteral("IsBusy")}});
                busy_at_every_pass = busy_at_every_pass && busy.toBool();
            }
        });
        std::unique_ptr<quiet_stdout> quiet = std::make_unique<quiet_stdout>();
        running = true;
        run_transition(t);
        // process_folder can return while its run still goes on through the event loop. Waiting
        // here, with the probe counting, makes the passes of the whole run part of the total.
        if (t == transition::folder_save) {
            olv_test::process_events_until(
                [this, t] { return folder_run_over(t); }, settle_ms);
        }
        running = false;
        // Read before the wait for the window to settle, so that the passes of that wait do not
        // add to the number of runs.
        const int passes = probe.passes();
        const bool fired = probe.fired();
        const bool done = olv_test::process_events_until([this, i, fired] { return settled(i, fired); }, settle_ms);
        probe.stop();
        // Output is let through again before the checks, so that their messages can be seen.
        quiet.reset();
        ASSERT_TRUE(done) << where << ": the run did not settle (transition " << window->transition_under_way()
                          << ", waiting work " << window->after_transition.size() << ", saving "
                          << window->is_busy_saving << ", newcomers " << window->is_busy_newcomer_queue
                          << ", folder run '" << window->folder_run_photo.toStdString() << "', save pending "
                          << window->save_pending << ")";
        if (total < 0) {
            total = passes;
            // With no passes the intruder would have had no place to come in and the loop would
            // end having shown nothing.
            ASSERT_GT(total, 0) << name_of(t) << " processed no events";
        }
        EXPECT_TRUE(busy_at_every_pass) << where << ": IsBusy answered false during a save";
        ASSERT_NO_FATAL_FAILURE(check_files(where));
        // The expectations in check_files do not stop the test by themselves. Leaving at the first
        // failing pass keeps one cause from being reported again for each later pass.
        if (HasFailure()) {
            break;
        }
    }
    RecordProperty("passes", total);
}

// Ten transitions with four intruders give 40 tests, named like delete_photo__remote_load_files.
INSTANTIATE_TEST_SUITE_P(table, photo_transitions,
    testing::Combine(testing::Values(transition::step_forward, transition::step_back, transition::thumbnail_open,
                         transition::file_open, transition::newcomer, transition::single_save,
                         transition::folder_save, transition::auto_save, transition::delete_photo,
                         transition::ai_mask),
        testing::Values(intruder::step_key, intruder::thumbnail_click, intruder::remote_load_files,
            intruder::new_file)),
    [](const testing::TestParamInfo<std::tuple<transition, intruder>>& info) {
        return std::string(name_of(std::get<0>(info.param))) + "__" + name_of(std::get<1>(info.param));
    });

// A transition that ends in an error box or a Cancel gives the photo free
// again: the next step runs.
TEST_F(transition_fixture, an_error_or_a_cancel_ends_the_transition)
{
    ASSERT_NO_FATAL_FAILURE(prepare_folder());
    ASSERT_NO_FATAL_FAILURE(start_run());

    // A photo that does not open: its box (Ok alone: reading it again
    // cannot help) ends that part of the step, which goes on past it.
    const QString broken = path_of(QStringLiteral("ab"));
    // The name "ab" falls between "a" and "b", so a step forward from "a" meets the broken file
    // before it reaches "b".
    ASSERT_TRUE(sarvelle_test::write_bytes(broken, QByteArray("not a picture")));
    int boxes = 0;
    QTimer answer;
    // The box runs its own event loop inside the click below, which does not return until the box
    // is closed. A timer still fires in that loop and can press Ok. It keeps running to the end of
    // the test, so it would answer later boxes with an Ok button as well.
    QObject::connect(&answer, &QTimer::timeout, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(olv_test::answerable_modal_widget());
        if (box != nullptr && box->isVisible() && box->button(QMessageBox::Ok) != nullptr) {
            ++boxes;
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    {
        const quiet_stdout quiet;
        window->button_photo_next->click();
    }
    EXPECT_GE(boxes, 1);
    EXPECT_FALSE(window->transition_under_way());
    // The step did not stop at the broken file but went on to the next photo that opens.
    EXPECT_EQ(sv_controls::text(window->le_photo), path_of(QStringLiteral("b")));
    QFile::remove(broken);
    {
        const quiet_stdout quiet;
        window->button_photo_previous->click();
    }
    EXPECT_EQ(sv_controls::text(window->le_photo), path_of(QStringLiteral("a")));

    // A save cancelled from its dialog while it writes.
    sv_controls::set_checked(window->cb_auto_save, true);
    bool cancelled = false;
    {
        // The cancel comes at the second pass, while auto_save is still on the call stack. The
        // flag checked afterwards shows that this pass was reached; without it a save that made
        // fewer passes would go through uncancelled and unnoticed.
        pass_probe probe(2, [this, &cancelled] {
            cancelled = true;
            window->saving_dialog->cancelled = true;
        }, nullptr);
        const quiet_stdout quiet;
        window->auto_save();
    }
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(window->transition_under_way());

    {
        const quiet_stdout quiet;
        // The actual proof: a transition left open by the cancel would hold this step back, and
        // "a" would still be shown.
        window->button_photo_next->click();
    }
    EXPECT_EQ(sv_controls::text(window->le_photo), path_of(QStringLiteral("b")));
    EXPECT_FALSE(window->transition_under_way());
}

// The peer's IsBusy query is answered through the paused queue while a save
// runs, and a LoadFiles sent then waits until the save is over.
TEST_F(transition_fixture, the_peer_sees_busy_during_a_save_and_its_load_waits)
{
    ASSERT_NO_FATAL_FAILURE(prepare_folder());
    ASSERT_NO_FATAL_FAILURE(make_references());
    ASSERT_NO_FATAL_FAILURE(start_remote());
    ASSERT_NO_FATAL_FAILURE(start_run());

    olv::ipc_v2_response* busy = nullptr;
    olv::ipc_v2_response* load = nullptr;
    bool saved_photo_current_at_answer = false;
    QString shown_when_busy_answered;
    {
        pass_probe probe(1, [&] {
            // LoadFiles is sent ahead of the query on purpose. If the window took requests
            // strictly in order and did not hold the load back, "b" would already be shown when
            // the IsBusy answer arrives.
            load = peer->call_async(
                QStringLiteral("LoadFiles"), QVariantMap{{QStringLiteral("Photo"), path_of(QStringLiteral("b"))}});
            busy = peer->call_async(
                QStringLiteral("Query"), QVariantMap{{QStringLiteral("Value"), QStringLiteral("IsBusy")}});
        }, [&](int pass) {
            // The save holds still at its second pass until the answer is in.
            if (pass == 2 && busy != nullptr) {
                // Events are processed inside the save's own pass, so the save cannot go on while
                // the answer travels. What is shown and whether the transition is still under way
                // are noted right then, as both change once the save ends.
                olv_test::process_events_until([&] { return busy->is_ready(); }, settle_ms);
                shown_when_busy_answered = sv_controls::text(window->le_photo);
                saved_photo_current_at_answer = window->transition_under_way();
            }
        });
        const quiet_stdout quiet;
        window->slot_save_single();
    }
    // Still null if the save made no pass at all, in which case nothing was sent and the checks
    // below would have nothing to look at.
    ASSERT_NE(busy, nullptr);
    ASSERT_TRUE(busy->is_ready());
    EXPECT_TRUE(saved_photo_current_at_answer);
    EXPECT_TRUE(busy->get_data().toBool());
    EXPECT_EQ(shown_when_busy_answered, path_of(QStringLiteral("a")));
    // The load is waited for only now, after the save has returned; its reply and the switch to
    // "b" show that it was put off and not dropped.
    ASSERT_TRUE(olv_test::process_events_until([&] { return load->is_ready(); }, settle_ms));
    EXPECT_EQ(sv_controls::text(window->le_photo), path_of(QStringLiteral("b")));
    ASSERT_NO_FATAL_FAILURE(check_files("after the save and the load"));
}

} // namespace
