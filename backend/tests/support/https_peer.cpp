/*
 * Runs an HTTPS server inside the test process with a certificate made on the spot. The
 * constructor writes a new key and certificate as PEM files, gives their paths to the server,
 * binds a free loopback port and listens on a second thread, which the destructor stops and joins.
 * The OpenSSL objects sit in smart pointers, so they are freed even when a step throws.
 */
#include "https_peer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kesmor::testing {
namespace {

template<typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;

// The value is written in OpenSSL's configuration syntax. The certificate is passed as both issuer
// and subject because it signs itself. X509_add_ext stores a copy at the end (-1), so the local
// extension is still freed here.
void add_extension(X509* cert, int nid, char const* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || !X509_add_ext(cert, extension.get(), -1))
        throw std::runtime_error("cannot add a certificate extension");
}

// The callback writes to the open file and returns whether that worked; it is not called when the
// file could not be opened.
void write_pem(std::filesystem::path const& path, auto write)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file || !write(file.get()))
        throw std::runtime_error("cannot write " + path.string());
}

// A self-signed certificate of a new key, valid for a day.
void make_certificate(std::filesystem::path const& cert_path, std::filesystem::path const& key_path)
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("cannot make a key");
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starts a minute in the past, so a small clock difference does not make the certificate not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("localhost"), -1, -1, 0);
    // The issuer equals the subject, as a self-signed certificate requires. The name still belongs
    // to the certificate and is not freed here.
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // Signing comes last, because the signature covers the fields and extensions set above.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("cannot sign the certificate");
    write_pem(cert_path, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    write_pem(key_path, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
}

}

HttpsPeer::HttpsPeer()
{
    make_certificate(m_folder / "cert.pem", m_folder / "key.pem");
    m_server = std::make_unique<httplib::SSLServer>((m_folder / "cert.pem").c_str(), (m_folder / "key.pem").c_str());
    if (!m_server->is_valid())
        throw std::runtime_error("the HTTPS server cannot use its certificate");
    // Bound before the thread starts, so the port is known once the constructor returns; listening
    // blocks and therefore needs the thread.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing to a server that is not running yet, and its
    // thread would then never end.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsPeer::~HttpsPeer()
{
    m_server->stop();
    m_thread.join();
}

}
