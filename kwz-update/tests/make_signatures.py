#!/usr/bin/python3
"""Makes the keys and detached signatures of the signature tests in OUTDIR.

gpg (in a throw-away GNUPGHOME) makes keys and signatures the usual way; what gpg will not
make (a signature without a creation time, subkey bindings without the signing flag, with a
bad back-signature, or disagreeing on the expiry) is written packet by packet here and
signed with python3-cryptography. All times are fixed (T0 = 2026-01-01) unless noted."""
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization

T0 = 1767225600
GPG_T0 = "20260101T000000!"
OUT = sys.argv[1]


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armor(kind, data):
    body = base64.b64encode(data).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    checksum = base64.b64encode(struct.pack(">I", crc24(data))[1:]).decode()
    return "-----BEGIN PGP %s-----\n\n%s\n=%s\n-----END PGP %s-----\n" % (kind, "\n".join(lines), checksum, kind)


def dearmor(text):
    lines = text.strip().splitlines()
    start = lines.index("") + 1
    body = "".join(l for l in lines[start:-1] if not l.startswith("="))
    return base64.b64decode(body)


def packets(data):
    """(tag, body) pairs of new- or old-format packets with definite lengths."""
    out, at = [], 0
    while at < len(data):
        header = data[at]
        if header & 0x40:
            tag, first = header & 0x3F, data[at + 1]
            if first < 192:
                length, at = first, at + 2
            elif first < 224:
                length, at = ((first - 192) << 8) + data[at + 2] + 192, at + 3
            else:
                length, at = struct.unpack(">I", data[at + 2:at + 6])[0], at + 6
        else:
            tag, kind = (header >> 2) & 15, header & 3
            width = 1 << kind
            length = int.from_bytes(data[at + 1:at + 1 + width], "big")
            at += 1 + width
        out.append((tag, data[at:at + length]))
        at += length
    return out


def packet(tag, body):
    n = len(body)
    if n < 192:
        length = bytes([n])
    elif n < 8384:
        length = bytes([((n - 192) >> 8) + 192, (n - 192) & 0xFF])
    else:
        length = b"\xff" + struct.pack(">I", n)
    return bytes([0xC0 | tag]) + length + body


def subpacket(kind, data):
    return bytes([len(data) + 1, kind]) + data


def mpi(data):
    data = data.lstrip(b"\0")
    bits = (len(data) - 1) * 8 + data[0].bit_length() if data else 0
    return struct.pack(">H", bits) + data


class Key:
    def __init__(self, created):
        self.secret = Ed25519PrivateKey.generate()
        point = self.secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        oid = bytes([0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01])
        self.body = bytes([4]) + struct.pack(">I", created) + bytes([22, len(oid)]) + oid + mpi(b"\x40" + point)
        self.created = created
        self.fingerprint = hashlib.sha1(b"\x99" + struct.pack(">H", len(self.body)) + self.body).digest()

    def hashed_key(self):
        return b"\x99" + struct.pack(">H", len(self.body)) + self.body

    def sign(self, sig_type, material, hashed, unhashed=b""):
        """A version-4 EdDSA signature over SHA-512 of material and the trailer."""
        head = bytes([4, sig_type, 22, 10]) + struct.pack(">H", len(hashed)) + hashed
        digest = hashlib.sha512(material + head + b"\x04\xff" + struct.pack(">I", len(head))).digest()
        value = self.secret.sign(digest)
        return head + struct.pack(">H", len(unhashed)) + unhashed + digest[:2] + mpi(value[:32]) + mpi(value[32:])

    def issuer(self):
        return subpacket(33, b"\x04" + self.fingerprint)


def binding(primary, sub, created, flags=0x02, expiry=None, back_by=None):
    """A subkey binding with an embedded back-signature (made by back_by, the subkey itself
    unless another key is given)."""
    material = primary.hashed_key() + sub.hashed_key()
    back = (back_by or sub).sign(0x19, material, subpacket(2, struct.pack(">I", created)))
    hashed = subpacket(2, struct.pack(">I", created)) + subpacket(27, bytes([flags])) + primary.issuer()
    if expiry is not None:
        hashed += subpacket(9, struct.pack(">I", expiry))
    unhashed = bytes([len(back) + 1, 32]) + back
    return primary.sign(0x18, material, hashed, unhashed)


def crafted(data):
    primary = Key(T0)
    subs = {name: Key(T0 + 10) for name in ("good", "noflag", "badback", "newer")}
    uid = b"Crafted <crafted@example.org>"
    cert_hashed = subpacket(2, struct.pack(">I", T0)) + subpacket(27, b"\x03") + primary.issuer()
    cert = primary.sign(0x13, primary.hashed_key() + b"\xb4" + struct.pack(">I", len(uid)) + uid, cert_hashed)
    block = packet(6, primary.body) + packet(13, uid) + packet(2, cert)
    bindings = {
        "good": [binding(primary, subs["good"], T0 + 10)],
        "noflag": [binding(primary, subs["noflag"], T0 + 10, flags=0x0C)],
        "badback": [binding(primary, subs["badback"], T0 + 10, back_by=primary)],
        # The newer binding gives 100 s, the older none.
        "newer": [binding(primary, subs["newer"], T0 + 20, expiry=100), binding(primary, subs["newer"], T0 + 10)],
    }
    for name, sub in subs.items():
        block += packet(14, sub.body) + b"".join(packet(2, b) for b in bindings[name])
    write("crafted-key.asc", armor("PUBLIC KEY BLOCK", block))
    for name, sub in subs.items():
        hashed = subpacket(2, struct.pack(">I", T0 + 50)) + sub.issuer()
        write("crafted-%s.asc" % name, armor("SIGNATURE", packet(2, sub.sign(0x00, data, hashed))))
    write("crafted-nocreation.asc", armor("SIGNATURE", packet(2, primary.sign(0x00, data, primary.issuer()))))


def write(name, text):
    with open(os.path.join(OUT, name), "w") as f:
        f.write(text)


class Gpg:
    def __init__(self, home):
        self.home = home
        os.makedirs(home, mode=0o700)

    def __call__(self, *args, time=GPG_T0, text=None):
        command = ["gpg", "--homedir", self.home, "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                   "--cert-digest-algo", "SHA512", "--ignore-time-conflict", "--faked-system-time", time]
        return subprocess.run(command + list(args), input=text, check=True, capture_output=True,
                              universal_newlines=True).stdout

    def fingerprints(self):
        rows = self("--list-keys", "--with-colons").splitlines()
        return [r.split(":")[9] for r in rows if r.startswith("fpr")]

    def make(self, uid, expiry="never", subkey=True, second_uid=None):
        self("--quick-gen-key", uid, "ed25519", "cert,sign", expiry)
        primary = self.fingerprints()[0]
        if second_uid:
            self("--quick-add-uid", primary, second_uid)
        if subkey:
            self("--quick-add-key", primary, "ed25519", "sign", "never")
        return self.fingerprints()

    def sign(self, name, signer, data_file, *extra, time=GPG_T0):
        out = os.path.join(OUT, name)
        self("--armor", "--local-user", signer + "!", "--output", out, *extra, "--detach-sign", data_file, time=time)
        with open(out) as f:
            return f.read()


def main():
    os.makedirs(OUT, exist_ok=True)
    data_file = os.path.join(OUT, "data.txt")
    with open(data_file, "w") as f:
        f.write("sonderquay 2.0.0\nline two\n")
    with open(data_file, "rb") as f:
        data = f.read()
    with open(os.path.join(OUT, "altered.txt"), "w") as f:
        f.write("sonderquay 2.0.1\nline two\n")
    work = tempfile.mkdtemp()
    try:
        release = Gpg(os.path.join(work, "release"))
        primary, sub = release.make("Release <release@example.org>", second_uid="Updates <updates@example.org>")
        write("release-key.asc", release("--armor", "--export", primary))
        write("release-fingerprint.txt", primary)
        # The release key's home stays, for tests that sign what they make.
        subprocess.run(["gpgconf", "--homedir", release.home, "--kill", "gpg-agent"], capture_output=True)
        shutil.copytree(release.home, os.path.join(OUT, "release-home"), ignore=shutil.ignore_patterns("S.*"))
        by_sub = release.sign("sub.asc", sub, data_file, time="20260102T000000!")
        by_primary = release.sign("primary.asc", primary, data_file, time="20260102T000000!")
        release.sign("early.asc", primary, data_file, time="20251231T235959!")
        release.sign("at-creation.asc", primary, data_file)
        release.sign("sha1.asc", primary, data_file, "--digest-algo", "SHA1")
        release.sign("text.asc", sub, data_file, "--textmode")
        write("two.asc", armor("SIGNATURE", dearmor(by_sub) + dearmor(by_primary)))
        key_packets = packets(dearmor(release("--export", "--armor", primary)))
        bind = [body for tag, body in key_packets if tag == 2 and body[1] == 0x18][0]
        write("binding.asc", armor("SIGNATURE", packet(2, bind)))

        stranger = Gpg(os.path.join(work, "stranger"))
        (other,) = stranger.make("Stranger <stranger@example.org>", subkey=False)
        stranger_sig = dearmor(stranger.sign("stranger.asc", other, data_file))
        # The same signature without its issuer fingerprint subpacket (type 33, 23 bytes).
        body = packets(stranger_sig)[0][1]
        hashed_length = struct.unpack(">H", body[4:6])[0]
        hashed = body[6:6 + hashed_length]
        stripped, at = b"", 0
        while at < len(hashed):
            length = hashed[at] + 1
            if hashed[at + 1] != 33:
                stripped += hashed[at:at + length]
            at += length
        anonymous = body[:4] + struct.pack(">H", len(stripped)) + stripped + body[6 + hashed_length:]
        write("anonymous.asc", armor("SIGNATURE", packet(2, anonymous)))

        expiring = Gpg(os.path.join(work, "expiring"))
        (short,) = expiring.make("Expiring <expiring@example.org>", expiry="1d", subkey=False)
        write("expiring-key.asc", expiring("--armor", "--export", short))
        expiring.sign("expiring.asc", short, data_file, time="20260101T000100!")

        revoked_sub = Gpg(os.path.join(work, "revoked-sub"))
        rs_primary, rs_sub = revoked_sub.make("Revoked sub <rs@example.org>")
        revoked_sub.sign("revoked-sub.asc", rs_sub, data_file)
        revoked_sub.sign("revoked-sub-primary.asc", rs_primary, data_file)
        revoked_sub("--command-fd", "0", "--edit-key", rs_primary, text="key 1\nrevkey\ny\n0\n\ny\nsave\n")
        write("revoked-sub-key.asc", revoked_sub("--armor", "--export", rs_primary))

        revoked = Gpg(os.path.join(work, "revoked"))
        (rv,) = revoked.make("Revoked <revoked@example.org>", subkey=False)
        with open(os.path.join(revoked.home, "openpgp-revocs.d", rv + ".rev")) as f:
            certificate = f.read().replace(":-----BEGIN", "-----BEGIN")
        revoked("--import", text=certificate)
        write("revoked-key.asc", revoked("--armor", "--export", rv))

        crafted(data)
    finally:
        # Each home started its own agent: stop them before the homes go.
        for home in os.listdir(work):
            subprocess.run(["gpgconf", "--homedir", os.path.join(work, home), "--kill", "gpg-agent"],
                           capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
