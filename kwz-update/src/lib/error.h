#pragma once
// The updater's errors: one value per failure, each with the sentence the user sees.
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace kwz::update {

// Why a release signature or the release key was refused.
struct VerifyError {
    enum class Kind : uint8_t {
        BadKey,          // text: the key block's fault
        Revoked,
        BadSignature,    // text: the signature block's fault
        WrongKey,
        Mismatch,
        OutOfValidity,
        SubkeyRevoked,
        UnboundSubkey,
    };
    Kind kind = Kind::Mismatch;
    std::string text;  // only for BadKey and BadSignature

    static VerifyError of(Kind kind) { return {kind, {}}; }
    static VerifyError bad_key(std::string text) { return {Kind::BadKey, std::move(text)}; }
    static VerifyError bad_signature(std::string text) { return {Kind::BadSignature, std::move(text)}; }
    friend bool operator==(const VerifyError&, const VerifyError&) = default;
};

std::string verify_error_text(const VerifyError& error);

struct UpdateError {
    enum class Kind : uint8_t {
        Io,               // text
        NotHttps,         // text: the address
        HttpStatus,       // status
        TooLarge,
        Cancelled,
        InvalidManifest,  // text
        NewerFormat,      // value: the manifest's schema
        UntrustedKey,
        Damaged,          // text
        Signature,        // verify
        NoPermission,     // text: the path
        PackageManaged,
    };
    Kind kind = Kind::Io;
    std::string text;
    uint32_t value = 0;  // the HTTP status or the schema
    VerifyError verify;

    static UpdateError make(Kind kind, std::string text = {}, uint32_t value = 0) {
        UpdateError error;
        error.kind = kind;
        error.text = std::move(text);
        error.value = value;
        return error;
    }
    static UpdateError io(std::string text) { return make(Kind::Io, std::move(text)); }
    static UpdateError from_io(const std::error_code& ec) { return io(ec.message()); }
    static UpdateError from_errno(int err) { return from_io(std::error_code(err, std::generic_category())); }
    static UpdateError not_https(std::string address) { return make(Kind::NotHttps, std::move(address)); }
    static UpdateError http_status(uint32_t status) { return make(Kind::HttpStatus, {}, status); }
    static UpdateError too_large() { return make(Kind::TooLarge); }
    static UpdateError cancelled() { return make(Kind::Cancelled); }
    static UpdateError invalid_manifest(std::string text) { return make(Kind::InvalidManifest, std::move(text)); }
    static UpdateError newer_format(uint32_t schema) { return make(Kind::NewerFormat, {}, schema); }
    static UpdateError untrusted_key() { return make(Kind::UntrustedKey); }
    static UpdateError damaged(std::string text) { return make(Kind::Damaged, std::move(text)); }
    static UpdateError signature(VerifyError error) {
        UpdateError out = make(Kind::Signature);
        out.verify = std::move(error);
        return out;
    }
    static UpdateError no_permission(std::string path) { return make(Kind::NoPermission, std::move(path)); }
    static UpdateError package_managed() { return make(Kind::PackageManaged); }
    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

std::string update_error_text(const UpdateError& error);

}  // namespace kwz::update
