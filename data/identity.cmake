# Who makes twoforms, named once. The metainfo, the man pages and the Debian package's
# control and copyright files are made from templates in data/ with these at configure time.
# The project has no domain or address of its own yet: example.org is reserved (RFC 2606)
# and marks every value here as a placeholder for its owner to replace.

# The copyright holder and years, as in LICENSE's copyright line (configure checks that the
# two agree).
set(TWOFORMS_COPYRIGHT_YEARS "2026")
set(TWOFORMS_HOLDER "twoforms maintainers")
# Who maintains the Debian package, and whom users contact upstream. The changelog's latest
# entry must be signed by this maintainer (configure checks it): an entry of data/deb/changelog
# records who made that release, so a new maintainer signs the next entry rather than
# rewriting old ones.
set(TWOFORMS_MAINTAINER "twoforms maintainers <twoforms@example.org>")
set(TWOFORMS_HOMEPAGE "https://example.org/twoforms")
# The AppStream component id, reverse-DNS of the homepage's domain; the installed metainfo
# file is named after it. The developer id is the same domain.
set(TWOFORMS_APP_ID "org.example.twoforms")
set(TWOFORMS_DEVELOPER_ID "org.example")
