/*
 * Supplies the table of component checks that the self-check reports on. Each row pairs a report
 * key and a required flag with a probe, a plain function without arguments, and the caller gets a
 * read-only view of the table and runs the probes itself. Some probes work inside the process, on
 * OpenSSL, the catalogues or the file classifier, while others load Tcl and Tk at run time or
 * start a helper program. The probes share no mutable state in this code, so no probe relies on
 * another having run first.
 */
#include "app/runtime_checks.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/mascot_assets.h"
#include "base/subprocess.h"
#include "core/i18n.h"
#include "duplicates/related_media.h"

namespace bf::app {
namespace fs = std::filesystem;

namespace {

constexpr auto VERSION_QUERY_TIMEOUT = std::chrono::seconds(20);
constexpr std::size_t VERSION_OUTPUT_CAP = 64 * 1024;

// Sets up a verifying TLS client and then reads the settings back from the connection object. No
// socket is opened and no handshake takes place, so the result does not depend on the network.
bool https_tls_context() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return false;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) return false;
    std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(context.get()), SSL_free);
    if (!connection) return false;
    // The parameters belong to the connection and must not be freed here. They are reached through
    // the connection, so the host name set below does not alter the context.
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connection.get());
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    constexpr std::string_view host = "localhost";
    if (X509_VERIFY_PARAM_set1_host(parameters, host.data(), host.size()) != 1) return false;
    const char* checked = X509_VERIFY_PARAM_get0_host(parameters, 0);
    return (SSL_get_verify_mode(connection.get()) & SSL_VERIFY_PEER) != 0 && checked != nullptr &&
           checked == host;
}

// Turns each pair of digits into one byte, so "d75a" gives 0xd7 and 0x5a. An odd last digit is
// dropped, and std::stoi throws when a pair does not start with a hexadecimal digit.
std::vector<unsigned char> from_hex(std::string_view hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// RFC 8032, section 7.1, TEST 1: the empty message.
bool ed25519_verifier() {
    auto public_key = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto signature = from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25b"
        "f5f"
        "0595bbe24655141438e7a100b");
    // An Ed25519 public key is exactly 32 bytes, here from 64 digits; OpenSSL returns null for
    // another length, which the test below turns into false.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verifier(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !verifier) return false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (EVP_DigestVerifyInit(verifier.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // The message length passed below is 0, so this byte is never part of the message; it only
    // provides a valid pointer.
    const unsigned char empty_message[1] = {0};
    return EVP_DigestVerify(verifier.get(), signature.data(), signature.size(), empty_message, 0) == 1;
}

using TclFindExecutable = void (*)(const char*);
using TclCreateInterp = void* (*)();
using TclInterpStep = int (*)(void*);
using TclDeleteInterp = void (*)(void*);
constexpr int TCL_OK = 0;

// Tcl and Tk are loaded at run time so that the program starts (and its
// worker modes run) on a machine without them. Tk reaches Tcl only through
// its stub table, so Tcl's functions come from Tcl's own library. The
// libraries stay loaded: both register exit handlers.
void* load_library(std::initializer_list<const char*> names) {
    // The names are tried in order and the first that loads wins. RTLD_NOW makes a library with
    // unresolved functions fail here rather than at a later call.
    for (const char* name : names) {
        if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    }
    return nullptr;
}

// A null library gives a null function, so the caller can look up everything first and test all
// the results once.
template <typename Function>
Function symbol(void* library, const char* name) {
    return library == nullptr ? nullptr : reinterpret_cast<Function>(::dlsym(library, name));
}

// Without a display Tk cannot open its main window, so there the check
// stops after the Tcl interpreter has initialised and Tk has loaded; with
// DISPLAY set, Tk itself must initialise on that display.
bool gui_toolkit() {
    void* tcl = load_library({"libtcl8.6.so", "libtcl8.6.so.0"});
    void* tk = load_library({"libtk8.6.so", "libtk8.6.so.0"});
    auto find_executable = symbol<TclFindExecutable>(tcl, "Tcl_FindExecutable");
    auto create = symbol<TclCreateInterp>(tcl, "Tcl_CreateInterp");
    auto tcl_init = symbol<TclInterpStep>(tcl, "Tcl_Init");
    auto remove = symbol<TclDeleteInterp>(tcl, "Tcl_DeleteInterp");
    auto tk_init = symbol<TclInterpStep>(tk, "Tk_Init");
    if (!find_executable || !create || !tcl_init || !remove || !tk_init) return false;
    // Tcl expects this call before the first interpreter is created, since it initialises the
    // library and records where the executable is.
    find_executable(executable_path().c_str());
    void* interpreter = create();
    if (interpreter == nullptr) return false;
    const char* display = std::getenv("DISPLAY");
    // The order matters: Tk_Init needs an interpreter in which Tcl_Init has succeeded. An unset or
    // empty DISPLAY skips Tk_Init and leaves the result to Tcl alone.
    bool ready = tcl_init(interpreter) == TCL_OK &&
                 (display == nullptr || *display == '\0' || tk_init(interpreter) == TCL_OK);
    // Reached whether or not initialisation succeeded, so the interpreter is released on both
    // outcomes.
    remove(interpreter);
    return ready;
}

bool mascot_story_assets() {
    return mascot_story_assets_valid(resource_root() / "mascot");
}

std::set<std::string> key_set(const core::Catalogue& catalogue) {
    std::set<std::string> keys;
    for (const auto& entry : catalogue) keys.insert(entry.first);
    return keys;
}

// Compares keys only, not texts. A built-in catalogue fails for a missing key as well as for an
// extra one.
bool i18n_twelve_catalogues() {
    auto canonical = core::load_catalogue(core::CANONICAL_LANGUAGE);
    // Without this test, catalogues that were all empty would match each other and pass.
    if (canonical->empty()) return false;
    std::set<std::string> keys = key_set(*canonical);
    for (const std::string& code : core::LANGUAGES.codes()) {
        if (core::LANGUAGES.is_built_in(code) && key_set(*core::load_catalogue(code)) != keys) return false;
    }
    return true;
}

bool locale_formatting() {
    return core::number(1234.5, "de") == "1.234,5" &&
           !core::calendar(core::CalendarValue::date(2026, 11, 3), "ja").empty();
}

// Found is not enough: the program must start and answer its version query.
bool answers_version_query(const std::optional<fs::path>& program, const std::string& query) {
    if (!program) return false;
    base::SubprocessOptions options;
    options.timeout = VERSION_QUERY_TIMEOUT;
    options.output_cap = VERSION_OUTPUT_CAP;
    base::SubprocessResult result = base::run_subprocess({program->string(), query}, options);
    // A successful exit is not enough: output of nothing but blanks or line ends, such as a lone
    // "\n", counts as no answer.
    return result.ok() && result.out.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool exiftool() {
    return answers_version_query(find_auxiliary({"exiftool"}), "-ver");
}

bool ffmpeg() {
    return answers_version_query(find_auxiliary({"ffmpeg"}), "-version");
}

bool ffprobe() {
    auto program = find_auxiliary({"ffprobe"});
    // The second lookup runs only when the first finds nothing; if both do, the empty optional
    // makes the version query answer false.
    if (!program) program = find_auxiliary({"ffprobe"}, {"ffmpeg", "bin"});
    return answers_version_query(program, "-version");
}

// The classifier answers for a RAW file and for the sidecar of a photo.
bool related_file_grouping() {
    using duplicates::MediaKind;
    // The last comparison needs both names to reduce to the same stem although they differ in case
    // and one carries two extensions.
    return duplicates::classify_name("IMG_0001.CR2") == MediaKind::raw &&
           duplicates::classify_name("IMG_0001.JPG.xmp") == MediaKind::sidecar &&
           duplicates::stem_for_name("IMG_0001.JPG.xmp") == duplicates::stem_for_name("img_0001.cr2");
}

// The subsystem this check looks for is not part of this build yet.
bool not_in_this_build() {
    return false;
}

// The size must match the number of rows: a larger one would leave trailing entries with a null
// probe. Two keys share the ffmpeg probe but differ in the required flag, so running every row
// starts that program twice when it is found.
constexpr std::array<ComponentCheck, 16> CHECKS = {{
    {"https_tls_context", true, https_tls_context},
    {"gui_toolkit", true, gui_toolkit},
    {"image_library", true, not_in_this_build},
    {"mascot_story_assets", true, mascot_story_assets},
    {"standalone_ffmpeg", false, ffmpeg},
    {"heif_preview_decoder", false, not_in_this_build},
    {"external_vlc_process", false, not_in_this_build},
    {"ffmpeg_preview_binary", true, ffmpeg},
    {"ffprobe_integrity_binary", false, ffprobe},
    {"integrity_audit_module", false, not_in_this_build},
    {"related_file_grouping_module", false, related_file_grouping},
    {"ed25519_verifier", true, ed25519_verifier},
    {"i18n_twelve_catalogues", true, i18n_twelve_catalogues},
    {"locale_formatting", true, locale_formatting},
    {"exiftool", true, exiftool},
    {"pdfium_preview", true, not_in_this_build},
}};

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const ComponentCheck> component_checks() {
    return CHECKS;
}

}  // namespace bf::app
