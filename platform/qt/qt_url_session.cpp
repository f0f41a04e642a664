/*
 * Performs HTTPS requests on a private thread that runs its own event loop. dataTask() posts a
 * request to that thread, where Impl::start() checks it, sends it and gathers the reply up to a
 * byte limit; the completion is called there too, not on the caller's thread. The constructor and
 * destructor set up and tear down the network manager with blocking calls into the thread, so it
 * is used only while the thread runs.
 */
#include "platform/qt/qt_url_session.hpp"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumora {

struct QtUrlSession::Impl {
    QThread thread;
    QObject* context = nullptr;            // lives on `thread`
    QNetworkAccessManager* nam = nullptr;  // created and deleted on `thread`
    QSslConfiguration ssl;
    bool closing = false;  // touched on `thread` only

    void start(UrlRequest request, Completion completion);
};

namespace {

// certificateRefused matters only for a failed handshake, where Qt's error code alone does not
// tell a bad certificate from other causes.
UrlFailure failureOf(QNetworkReply::NetworkError e, bool certificateRefused) {
    switch (e) {
        case QNetworkReply::HostNotFoundError: return UrlFailure::HostNotFound;
        case QNetworkReply::ConnectionRefusedError: return UrlFailure::ConnectionRefused;
        case QNetworkReply::RemoteHostClosedError: return UrlFailure::ConnectionClosed;
        case QNetworkReply::SslHandshakeFailedError:
            return certificateRefused ? UrlFailure::CertificateNotTrusted
                                      : UrlFailure::SecureConnectionFailed;
        // The transfer timeout ends the exchange as a cancel.
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError: return UrlFailure::TimedOut;
        default: return UrlFailure::Other;
    }
}

// Header names are compared without regard to case, as HTTP defines them.
bool hasHeader(const HeaderList& headers, const char* name) {
    for (const auto& h : headers)
        if (QByteArray::fromStdString(h.first).compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Qt reports HTTP error statuses as errors too; those are still replies with a status code.
bool isHttpStatusError(QNetworkReply::NetworkError e) {
    // These are Qt's error numbers, not HTTP statuses: a 404 arrives as ContentNotFoundError (203)
    // and a 500 as InternalServerError (401).
    const int code = static_cast<int>(e);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

UrlResponse failure(std::string error) {
    UrlResponse r;
    r.error = std::move(error);
    return r;
}

}  // namespace

void QtUrlSession::Impl::start(UrlRequest request, Completion completion) {
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        // The completion runs before start() returns, but still on the session thread like the
        // others.
        completion(failure("not an HTTPS address: " + request.url));
        return;
    }
    QNetworkRequest qr(url);
    qr.setSslConfiguration(ssl);
    // HTTP/1.1 keeps the header lines in the order given.
    qr.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers)
        qr.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // Setting this header by hand turns off Qt's automatic decompression, so "identity" asks for a
    // plain body. A caller that sends its own value gets the body as transferred and must decode
    // it.
    if (!hasHeader(request.headers, "Accept-Encoding"))
        qr.setRawHeader("Accept-Encoding", "identity");
    // Rounded up and kept at 1 ms or more, because 0 would switch the timeout off: 0.0002 s
    // becomes 1 ms. The upper bound keeps the cast within int.
    const double ms = std::max(1.0, std::ceil(request.timeoutSeconds * 1000.0));
    qr.setTransferTimeout(static_cast<int>(std::min(ms, 2.0e9)));

    const QByteArray body = QByteArray::fromStdString(request.body);
    QNetworkReply* reply = nullptr;
    // A body set on a GET request is not sent.
    if (request.method == "GET")
        reply = nam->get(qr);
    else if (request.method == "POST")
        reply = nam->post(qr, body);
    else
        reply = nam->sendCustomRequest(qr, QByteArray::fromStdString(request.method), body);

    struct State {
        std::string body;
        bool oversized = false;
        bool certificateRefused = false;
        std::size_t limit = 0;
        Completion completion;
    };
    // Shared by the handlers below, which run after start() has returned; it is freed with the
    // last of their connections.
    auto state = std::make_shared<State>();
    state->limit = request.maxReplyBytes;
    state->completion = std::move(completion);

    auto tooLarge = [reply, state] {
        // Set before abort(), which itself leads to finished(); that handler must already see the
        // flag to report the size and not a cancel.
        state->oversized = true;
        state->body.clear();
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, tooLarge] {
        // A declared length over the limit ends the transfer before the body is read. Replies
        // without the header are caught by the count in readyRead.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!state->oversized && length.isValid() && length.toULongLong() > state->limit)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, tooLarge] {
        if (state->oversized) return;
        const QByteArray chunk = reply->readAll();
        // Checked before appending, so the stored body never exceeds the limit. With a limit of 10
        // and 8 bytes held, a chunk of 2 fits and a chunk of 3 ends the transfer.
        if (state->body.size() + static_cast<std::size_t>(chunk.size()) > state->limit) {
            tooLarge();
            return;
        }
        state->body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    });
    // sslErrors is deliberately not connected to anything that ignores them: the handshake fails.
    // It is only noted, to tell a certificate problem from other failed handshakes.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [state](const QList<QSslError>&) { state->certificateRefused = true; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, state] {
        // Deferred because the reply is still emitting this signal.
        reply->deleteLater();
        // Deleting the manager in the destructor also ends its replies, and their completions must
        // not be called then.
        if (closing) return;
        UrlResponse r;
        const QNetworkReply::NetworkError e = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Tested first because the abort in tooLarge() shows up as OperationCanceledError, which
        // failureOf() would turn into TimedOut.
        if (state->oversized) {
            r.error = "reply larger than " + std::to_string(state->limit) + " bytes";
            r.failure = UrlFailure::ReplyTooLarge;
        } else if ((e == QNetworkReply::NoError || isHttpStatusError(e)) && status.isValid()) {
            // Picks up bytes not yet taken by readyRead; they count towards the same limit.
            const QByteArray rest = reply->readAll();
            if (state->body.size() + static_cast<std::size_t>(rest.size()) > state->limit) {
                r.error = "reply larger than " + std::to_string(state->limit) + " bytes";
                r.failure = UrlFailure::ReplyTooLarge;
            } else {
                // An HTTP error status also ends here, so a 404 gives statusCode 404 and no error
                // text. Callers must check both.
                r.statusCode = status.toInt();
                r.body = std::move(state->body);
                r.body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
                for (const auto& [name, value] : reply->rawHeaderPairs())
                    r.headers.emplace_back(name.toStdString(), value.toStdString());
            }
        } else {
            r.error = reply->errorString().toStdString();
            if (r.error.empty()) r.error = "connection failed";
            r.failure = failureOf(e, state->certificateRefused);
        }
        // Moved out of the shared state so that whatever the completion holds is released when
        // this handler ends, not when the reply is deleted.
        Completion done = std::move(state->completion);
        done(std::move(r));
    });
}

QtUrlSession::QtUrlSession(QtUrlSessionOptions options) : impl_(std::make_unique<Impl>()) {
    if (!QCoreApplication::instance())
        throw std::logic_error("QtUrlSession needs a QCoreApplication");
    impl_->ssl = QSslConfiguration::defaultConfiguration();
    impl_->ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!options.caFile.empty()) {
        // FixedString takes the path literally, so characters such as * or ? in it are not
        // wildcards. One file may hold several certificates.
        const QList<QSslCertificate> extra =
            QSslCertificate::fromPath(QString::fromStdString(options.caFile), QSsl::Pem,
                                      QSslCertificate::PatternSyntax::FixedString);
        if (extra.isEmpty())
            throw std::runtime_error(options.caFile + ": no PEM certificate could be read");
        // Setting the list replaces on-demand loading, so the system store goes in explicitly.
        QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
        all += extra;
        impl_->ssl.setCaCertificates(all);
    }
    impl_->context = new QObject();
    // The object has no parent, which moveToThread() requires. Calls posted to it run on the
    // session thread.
    impl_->context->moveToThread(&impl_->thread);
    impl_->thread.setObjectName(QStringLiteral("lumora-url-session"));
    impl_->thread.start();
    Impl* impl = impl_.get();
    // The manager is created inside the thread because a QObject belongs to the thread that
    // creates it. Blocking means it exists before the constructor returns.
    QMetaObject::invokeMethod(
        impl->context, [impl] { impl->nam = new QNetworkAccessManager(); },
        Qt::BlockingQueuedConnection);
}

// Must not run on the session thread, so a completion must not destroy the session: the blocking
// call would wait for its own thread.
QtUrlSession::~QtUrlSession() {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context,
        [impl] {
            impl->closing = true;
            delete impl->nam;  // aborts what is still running; completions are not called
            impl->nam = nullptr;
        },
        Qt::BlockingQueuedConnection);
    impl->thread.quit();
    impl->thread.wait();
    // Deleted only after the thread has ended, so no event can be in delivery to it. Calls still
    // posted to it are discarded.
    delete impl->context;
}

// Returns at once. The raw pointer stays valid because the destructor waits for the thread before
// impl_ goes away.
void QtUrlSession::dataTask(UrlRequest request, Completion completion) {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context,
        [impl, request = std::move(request), completion = std::move(completion)]() mutable {
            // A request that arrives during shutdown is dropped without calling its completion.
            if (impl->closing) return;
            impl->start(std::move(request), std::move(completion));
        },
        Qt::QueuedConnection);
}

}  // namespace lumora
