/*
 * Builds in memory what the update tests feed to the code under test: key files and signatures in
 * minisign's layout, and gzip-compressed tar archives. A TestKey draws a random id and key pair
 * when it is constructed, and the key file and signatures it hands out carry that id, so a test
 * can tell one signer from another. TarEntry values describe the members of an archive, and
 * make_tar_gz writes them in the order given. Both paths end in a std::string, so the update tests
 * need no key or package files on disk.
 */
#pragma once
// Update fixtures made in memory: a minisign key pair and signatures (libsodium, the same
// formats the minisign tool writes) and .tar.gz packages (libarchive).
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace mv::test {

inline std::string to_base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL: one input byte gives 4 characters plus the NUL, 5
  // in all.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  TestKey() {
    // sodium_init returns 1 when the library is already set up, so a second TestKey in the same
    // process passes; only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // Base64 of the whole .pub file, as the build setting holds it.
  std::string public_file_base64() const {
    // 2 + 8 + 32 = 42 bytes, which become 56 base64 characters. The key line says "Ed" even though
    // sign() uses "ED" by default.
    std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
    return to_base64("untrusted comment: minisign public key\n" + to_base64(raw) + "\n");
  }

  // The .minisig file text; algorithm "ED" (prehashed) unless told otherwise.
  std::string sign(std::string_view data, std::string_view comment,
                   std::string_view algorithm = "ED") const {
    // An "ED" signature covers this unkeyed 64-byte BLAKE2b digest, not the data itself.
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[64];
    if (algorithm == "ED")
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk.data());
    else
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk.data());
    std::string sig_bytes(reinterpret_cast<char*>(sig), 64);
    // The second signature covers the raw 64 signature bytes followed by the comment text, without
    // the "trusted comment: " prefix or the newline.
    std::string global_input = sig_bytes + std::string(comment);
    unsigned char global[64];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    // 2 + 8 + 64 = 74 bytes, which become 100 base64 characters.
    std::string line = std::string(algorithm) + std::string(id.begin(), id.end()) + sig_bytes;
    return "untrusted comment: signature from minisign secret key\n" + to_base64(line) +
           "\ntrusted comment: " + std::string(comment) + "\n" +
           to_base64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
  }
};

struct TarEntry {
  // The defaults describe a plain 0644 file, so a name and some text are enough for one.
  TarEntry(std::string name, std::string data = "", unsigned type = AE_IFREG, unsigned mode = 0644,
           std::string link = "", bool hard_link = false)
      : name(std::move(name)),
        data(std::move(data)),
        type(type),
        mode(mode),
        link(std::move(link)),
        hard_link(hard_link) {}
  std::string name;
  std::string data;
  unsigned type;
  unsigned mode;
  std::string link;  // symlink target or hard link source
  bool hard_link;
  // Non-zero: a sparse file of this size whose only data is `data`, at its start.
  std::uint64_t sparse_size = 0;
};

inline TarEntry sparse_file(std::string name, std::uint64_t size) {
  TarEntry entry(std::move(name), "data");
  entry.sparse_size = size;
  return entry;
}

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // This bounds the compressed archive, not the sizes its entries declare; a sparse entry of many
  // gigabytes still fits.
  std::vector<char> buffer(64 * 1024 * 1024);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.hard_link) archive_entry_set_hardlink(entry, e.link.c_str());
    // Links, folders and devices have no body in a tar, so their declared size is 0 whatever
    // `data` holds.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard_link ? e.data.size() : 0);
    if (e.sparse_size) {
      // Replaces the size set above: the header declares the full size, while the sparse map says
      // only the first data.size() bytes are stored.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.sparse_size));
      archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hard_link) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip stream and the end of the archive into the buffer, so `used` is final
  // only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace mv::test
