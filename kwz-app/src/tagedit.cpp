// The tag editor's save: the form's request becomes a pending edit, and the tag-edit stage
// of the library step rewrites its song files one after another.
#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/library_commands.h"
#include "kwz-library/src/scan/scan.h"

namespace kwz::app {

// Checks the request and queues one job for each song file that can be reached; no file is touched
// here. step_tag_edit does the work on later calls.
void App::save_tag_edit(uint32_t target_kind, uint32_t target_id,
                        const std::vector<std::pair<ui::TagFormField, std::optional<std::string>>>& changes,
                        uint8_t cover_choice, int64_t now) {
    // One edit at a time: the pending edit holds the job queue and the counts for its final
    // status, so a second one would overwrite them.
    if (pending_tag_edit) {
        ui.set_status("Still saving the last edit", now);
        return;
    }
    const std::vector<uint32_t> ids = tag_target_track_ids(library, {target_kind * 2, target_id, 0});
    FormEdit form = form_edit(changes);
    // The picked cover is taken out whatever the choice was, so it cannot slip into a later save.
    // Choosing replace with no picked cover leaves the edit's cover as form_edit gave it.
    std::optional<PickedCover> cover = std::exchange(picked_cover, std::nullopt);
    if (cover_choice == ui::cover_choice::remove) form.edit.cover = tagwrite::CoverEdit::remove();
    else if (cover_choice == ui::cover_choice::replace && cover)
        form.edit.cover = tagwrite::CoverEdit::set(std::move(cover->mime), std::move(cover->bytes));
    // Tested before form.edit is moved from below.
    if (!edits_something(form.edit)) return;

    PendingTagEdit pending;
    pending.changes = std::move(form.changes);
    pending.edit = std::move(form.edit);
    for (const uint32_t id : ids) {
        const library::Track* track = library.track(id);
        if (!track) continue;
        std::string name(library::path_file_name(track->rel_path));
        const auto root = track_root_path(library, *track);
        if (!root || track->abs_path.empty()) {
            // A song that cannot be reached counts as a failure and the others still go ahead. If
            // none can be reached, the job list is empty and the first step goes straight to the
            // report.
            pending.failures.emplace_back(std::move(name), "its folder is not connected right now");
            continue;
        }
        pending.roots.insert(*root);
        pending.jobs.push_back({*root, track->rel_path, track->abs_path, std::move(name), track->duration, id});
    }
    pending_tag_edit = std::move(pending);
    ui.set_status("Saving tags\u2026", now);
}

// Takes one file at a time through readying, rewriting its tags in a background task, and writing
// the result. The fields of p.current tell the stage: readying is set, then neither readying nor
// ticket, then ticket. A finished stage loops on to the next, and one still waiting returns, to be
// asked again on the next call.
void App::step_tag_edit(host::DesktopHost& host, int64_t now) {
    while (pending_tag_edit) {
        PendingTagEdit& p = *pending_tag_edit;
        if (!p.current) {
            // finish_tag_edit resets pending_tag_edit, which leaves p dangling, so the function
            // must return here.
            if (p.jobs.empty()) return finish_tag_edit(host, now);
            TagWriteJob job = std::move(p.jobs.front());
            p.jobs.pop_front();
            // Readied off the frame: settling what an earlier edit cut short may read the whole file.
            host::storage::ReadyingFile readying(job.abs_path);
            // job is moved only now, after readying has been built from its path.
            p.current = TagJobInProgress{std::move(job), std::move(readying), std::nullopt, std::nullopt};
            continue;
        }
        TagJobInProgress& work = *p.current;
        if (work.readying) {
            auto ready = work.readying->take();
            if (!ready) return;
            // Clearing this moves the job to the next stage; without it the result would be asked
            // for a second time.
            work.readying.reset();
            if (!*ready) {
                // Everything needed from work is used before p.current is reset, since work refers
                // into it. The other failure branches keep the same order.
                p.failures.emplace_back(work.job.file_name, std::move(ready->error()));
                p.current.reset();
                continue;
            }
            if (const auto told = host::told_outcome((*ready)->met)) p.put_back.push_back({work.job.file_name, *told, {}});
            work.ready = std::move(**ready);
            // Opened only after readying is done, because settling an earlier edit may still have
            // changed the file.
            auto file = open_file(work.job.abs_path);
            if (!file) {
                p.failures.emplace_back(work.job.file_name, tag_failure_reason(work.job.abs_path, "it could not be opened"));
                p.current.reset();
                continue;
            }
            // p.edit is passed without a move, as the jobs after this one need it too.
            background_tasks.push(tag_write_task(std::move(*file), work.job.file_name, p.edit, tag_write_inbox,
                                                 work.job.duration, work.job.track_id));
            continue;
        }
        if (!work.ticket) {
            auto& inbox = *tag_write_inbox;
            // Results are matched by track id. None there yet means that the task is still
            // running.
            const auto found = std::ranges::find(inbox, work.job.track_id, &TagWriteResult::track_id);
            if (found == inbox.end()) return;
            // Moved out before the erase, which destroys the entry.
            auto result = std::move(found->bytes);
            inbox.erase(found);
            if (!result) {
                p.failures.emplace_back(work.job.file_name, std::move(result.error()));
                p.current.reset();
                continue;
            }
            work.ticket = host::roots::write_file_in_root(host.root_writes, work.job.root_path, work.job.rel_path, *result,
                                                          work.ready ? &*work.ready : nullptr);
            continue;
        }
        // An empty outcome means the write is not finished. A finished one holds a reason if it
        // failed and nothing if it succeeded.
        auto outcome = host::roots::take_write_result(host.root_writes, *work.ticket);
        if (!outcome) return;
        if (*outcome) {
            p.failures.emplace_back(work.job.file_name, tag_failure_reason(work.job.abs_path, std::move(**outcome)));
        } else {
            ++p.saved;
            p.written[work.job.root_path].insert(work.job.rel_path);
            // The library takes the new values only once the file has been written, so a failed
            // write leaves its entry as it was.
            library.apply_tag_edit(work.job.track_id, p.changes);
        }
        p.current.reset();
    }
}

void App::finish_tag_edit(host::DesktopHost& host, int64_t now) {
    // The edit is taken off App first, which ends the loop in step_tag_edit and lets a new save
    // begin.
    PendingTagEdit done = std::move(*pending_tag_edit);
    pending_tag_edit.reset();
    save_library(host);
    const std::string status = tag_edit_status(done.saved, done.failures);
    // The form waiting for this edit closes, or says why it was not saved until the user acts.
    const bool on_form = ui.tag_form && ui.tag_form->saving;
    // No text means success and closes the form; with failures it gets the status to show.
    if (on_form) ui.end_tag_save(done.failures.empty() ? std::nullopt : std::optional(status));
    // Files put back from an earlier cut-short edit are reported together with the status.
    // Otherwise the status line is used, unless a waiting form already shows the failures.
    if (!done.put_back.empty()) tell_library_problem(cut_short_text(done.put_back) + ". " + status, now);
    else if (!on_form || done.failures.empty()) ui.set_status(status, now);
    if (done.saved == 0) return;
    // Asks for a rescan of each folder that had a job, even one where no file was saved, as long
    // as something was saved somewhere.
    for (const std::string& root : done.roots) host_requests.emplace_back(host::request::RescanLibraryFolder{root});
    // Adds to the files already noted for that folder instead of replacing them.
    for (auto& [root, files] : done.written) library_jobs.own_rewrites[root].merge(files);
}

// Keeps a picked picture for the open form; a later pick replaces it, and save_tag_edit takes it.
// A picture that arrives after the form has closed is dropped.
void App::take_cover_picture(std::string name, std::vector<uint8_t> bytes, int64_t now) {
    if (!ui.tag_form) return;
    // The type comes from the bytes, so a misleading file name does not matter.
    auto mime = cover_mime(bytes);
    if (!mime) {
        ui.set_status("That isn't a JPEG or a PNG picture. Pick a cover in one of those formats.", now);
        return;
    }
    if (bytes.size() > cover_size_limit) {
        ui.set_status("That picture is bigger than 8 MB. Pick a smaller one, or shrink it first.", now);
        return;
    }
    // The form shows the picked picture under the key the library gives it once it is saved.
    ui.tag_form->cover_preview = library::intern_cover_art(library, bytes);
    // bytes is moved away here, so the preview above has to be made first.
    picked_cover = PickedCover{std::move(*mime), std::move(bytes)};
    ui.tag_form->cover_name = std::move(name);
    ui.tag_form->cover_choice = ui::cover_choice::replace;
    ui.needs_redraw = true;
}

}  // namespace kwz::app
