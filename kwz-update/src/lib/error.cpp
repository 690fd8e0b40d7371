/*
 * Turns the updater's error values into the sentences the user reads. sentence() picks the wording
 * by kind and puts in the text or number that kind carries; for a signature error it takes the
 * wording from verify_error_text. update_error_text then passes the whole through one filter and
 * length limit, so text for the user should come from there and not from the fields.
 */
#include "kwz-update/src/lib/error.h"

#include "kwz-core/src/text.h"

namespace kwz::update {

std::string verify_error_text(const VerifyError& error) {
    using K = VerifyError::Kind;
    switch (error.kind) {
    case K::BadKey: return "the release key is unreadable: " + error.text;
    case K::Revoked: return "the release key has been revoked";
    case K::BadSignature: return "the signature is unreadable: " + error.text;
    case K::WrongKey: return "the signature was not made by the release key";
    case K::Mismatch: return "the signature does not match the file";
    case K::OutOfValidity: return "the signature is outside the release key's validity";
    case K::SubkeyRevoked: return "the signature was made by a revoked subkey";
    case K::UnboundSubkey: return "the signature was made by a subkey the release key does not vouch for";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind has no sentence.
    return {};
}

namespace {

std::string sentence(const UpdateError& error) {
    using K = UpdateError::Kind;
    switch (error.kind) {
    case K::Io: return error.text;
    case K::NotHttps: return "refusing to fetch " + error.text + ": only https:// is allowed";
    case K::HttpStatus:
        return "the update server answered " + std::to_string(error.value) + "; try again in a little while";
    case K::TooLarge: return "the download is larger than expected, so it was stopped; try again later";
    case K::Cancelled: return "cancelled";
    case K::InvalidManifest: return "the update information is not valid (" + error.text + "); try again later";
    // For this kind `value` is the manifest's schema, not an HTTP status: schema 3 gives "in a
    // newer format (3)".
    case K::NewerFormat:
        return "the update information is in a newer format (" + std::to_string(error.value) +
               "); download Sonderquay again from its site";
    case K::UntrustedKey:
        return "the update is signed by a key this version does not trust; download Sonderquay again from its "
               "site to be safe";
    case K::Damaged: return "the download is damaged (" + error.text + "); nothing was changed";
    // Two texts are joined: Mismatch gives "the signature does not match the file; nothing was
    // changed". The texts of verify_error_text therefore end without punctuation.
    case K::Signature: return verify_error_text(error.verify) + "; nothing was changed";
    case K::NoPermission:
        return "Sonderquay cannot replace itself in " + error.text +
               " (no permission); run the installer again, or move the app somewhere you can write";
    case K::PackageManaged:
        return "this installation is updated through its package manager (your software centre or apt, dnf or "
               "flatpak)";
    }
    return {};
}

// Long enough for any path; the texts from outside are cut far shorter where they come in.
constexpr size_t max_sentence = 1000;

}  // namespace

std::string update_error_text(const UpdateError& error) {
    // Texts from the network and from files not proven yet reach the terminal through here.
    return core::printable_excerpt(sentence(error), max_sentence);
}

}  // namespace kwz::update
