# kelvo alone: a static program needs no C library, no shell, nothing else.
# Built by `cmake --workflow --preset image`, which stages the context and
# passes these arguments; by hand, in a staged folder such as
# build/release/image/linux-amd64: podman build --tag kelvo .
FROM scratch
ARG VERSION=unknown
ARG CREATED=1970-01-01T00:00:00Z
ARG REVISION=unknown
ARG LICENSES=MIT
LABEL org.opencontainers.image.title="kelvo" \
      org.opencontainers.image.description="Writes the line \"Kelvo komputerze!\" to standard output" \
      org.opencontainers.image.version="$VERSION" \
      org.opencontainers.image.created="$CREATED" \
      org.opencontainers.image.revision="$REVISION" \
      org.opencontainers.image.licenses="$LICENSES"
COPY kelvo LICENSE THIRD-PARTY-NOTICES.txt /
ENTRYPOINT ["/kelvo"]
