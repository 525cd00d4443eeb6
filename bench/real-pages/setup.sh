#!/usr/bin/env bash
# Lays out the real-pages corpus: pages that documentation generators, slide
# decks and UI kits made, none of them written here, taken from Debian
# documentation packages and npm packages. Installs the Debian packages (and
# ImageMagick and file, which run.sh uses for the pictures), fetches the npm packages as
# tarballs, copies every page's site into DIR/site/ (symbolic links resolved,
# so the folder stands alone and can be served as it is) and writes
# DIR/pages.tsv: one line per page with its path under site/, where it came
# from and what kind of page it is.
#
# Usage: bash bench/real-pages/setup.sh [DIR]
#   DIR defaults to $TOLVANE_REAL_PAGES or /var/tmp/tolvane-real-pages; it is
#   kept outside the repository on purpose (the pages are not ours to ship).
set -euo pipefail

corpus="${1:-${TOLVANE_REAL_PAGES:-/var/tmp/tolvane-real-pages}}"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
case "$(realpath -m "$corpus")/" in
  "$repo"/*) echo "setup: keep the corpus outside the repository ($corpus)" >&2; exit 2 ;;
esac

# site name | Debian package | the folder it installs the pages in
debian_sites=(
  "typer|python-typer-doc|/usr/share/doc/python-typer-doc/html"
  "uvicorn|python-uvicorn-doc|/usr/share/doc/python-uvicorn-doc/html"
  "markdown|python-markdown-doc|/usr/share/doc/python-markdown-doc/docs"
  "drf|python-djangorestframework-doc|/usr/share/doc/python3-djangorestframework/html"
  "sphinx|sphinx-doc|/usr/share/doc/sphinx-doc/html"
  "tornado|python-tornado-doc|/usr/share/doc/python-tornado-doc/html"
  "psutil|python-psutil-doc|/usr/share/doc/python-psutil-doc/html"
  "python|python3.11-doc|/usr/share/doc/python3.11/html"
  "rust-book|rust-doc|/usr/share/doc/rust-doc/html/book"
  "rust-reference|rust-doc|/usr/share/doc/rust-doc/html/reference"
  "rust-by-example|rust-doc|/usr/share/doc/rust-doc/html/rust-by-example"
  "glib|libglib2.0-doc|/usr/share/gtk-doc/html/glib"
  "pango|libpango1.0-doc|/usr/share/doc/libpango1.0-doc/reference/Pango"
  "jsoncpp|libjsoncpp-doc|/usr/share/doc/libjsoncpp-doc"
  "commons-lang3|libcommons-lang3-java-doc|/usr/share/doc/libcommons-lang3-java/api"
  "git|git-doc|/usr/share/doc/git-doc"
  "jquery-ui|libjs-jquery-ui-docs|/usr/share/doc/libjs-jquery-ui-docs/examples"
)

# site name | npm package at a fixed version (the tarball's package/ folder)
npm_sites=(
  "reveal|reveal.js@6.0.2"
  "impress|impress.js@1.1.0"
  "aos|aos@2.3.4"
  "uikit|uikit@3.25.29"
  "sb-grayscale|startbootstrap-grayscale@7.0.6"
  "sb-creative|startbootstrap-creative@7.0.7"
  "sb-resume|startbootstrap-resume@7.0.6"
  "sb-agency|startbootstrap-agency@7.0.12"
  "sb-freelancer|startbootstrap-freelancer@7.0.7"
  "sb-new-age|startbootstrap-new-age@6.0.7"
  "sb-admin-2|startbootstrap-sb-admin-2@4.1.4"
)

# site name | page under the site | what kind of page
pages=(
  "typer|index.html|MkDocs Material: home, fixed header, scrolling side bars"
  "typer|tutorial/first-steps/index.html|MkDocs Material: long tutorial page"
  "typer|features/index.html|MkDocs Material: short page"
  "uvicorn|index.html|MkDocs Material: home"
  "uvicorn|settings/index.html|MkDocs Material: reference list"
  "uvicorn|deployment/index.html|MkDocs Material: long page"
  "markdown|index.html|MkDocs (own theme): home"
  "markdown|extensions/index.html|MkDocs (own theme): table page"
  "drf|index.html|MkDocs (Bootstrap 2 theme, fixed navbar): home"
  "drf|api-guide/serializers/index.html|MkDocs (Bootstrap 2 theme): long guide"
  "sphinx|index.html|Sphinx (sphinx13 theme): home"
  "sphinx|usage/configuration.html|Sphinx (sphinx13 theme): very long reference"
  "sphinx|usage/restructuredtext/directives.html|Sphinx (sphinx13 theme): long reference"
  "tornado|index.html|Sphinx Read-the-Docs theme: home"
  "tornado|web.html|Sphinx Read-the-Docs theme: long API page"
  "tornado|guide/intro.html|Sphinx Read-the-Docs theme: short page"
  "psutil|index.html|Sphinx (Read-the-Docs based theme): one very long page"
  "python|index.html|Sphinx (python-docs theme): home"
  "python|library/functions.html|Sphinx (python-docs theme): long reference"
  "python|tutorial/classes.html|Sphinx (python-docs theme): tutorial"
  "rust-book|ch04-01-what-is-ownership.html|mdBook: chapter, side bar, scrolling pane"
  "rust-book|ch00-00-introduction.html|mdBook: short chapter"
  "rust-book|print.html|mdBook: the whole book on one page (very tall)"
  "rust-reference|expressions.html|mdBook: reference chapter"
  "rust-reference|types.html|mdBook: short chapter"
  "rust-by-example|index.html|mdBook: home"
  "glib|index.html|gtk-doc: contents"
  "glib|glib-Hash-Tables.html|gtk-doc: long API page"
  "pango|index.html|gi-docgen: index, side bar"
  "pango|class.Layout.html|gi-docgen: long class page"
  "jsoncpp|index.html|Doxygen: main page"
  "jsoncpp|class_json_1_1_value.html|Doxygen: long class page"
  "jsoncpp|annotated.html|Doxygen: class list"
  "commons-lang3|index.html|javadoc (JDK 17): overview, fixed header"
  "commons-lang3|org/apache/commons/lang3/Validate.html|javadoc (JDK 17): long class page"
  "commons-lang3|org/apache/commons/lang3/StringUtils.html|javadoc (JDK 17): very long class page"
  "git|git-rebase.html|AsciiDoc: manual page"
  "git|user-manual.html|AsciiDoc: user manual, very long"
  "jquery-ui|index.html|jQuery UI demos: index"
  "jquery-ui|accordion/default.html|jQuery UI demos: accordion"
  "jquery-ui|tabs/default.html|jQuery UI demos: tabs"
  "reveal|demo.html|reveal.js slide deck: demo"
  "reveal|index.html|reveal.js slide deck: starter"
  "impress|index.html|impress.js 3D presentation"
  "aos|demo/simple.html|AOS: reveal-on-scroll animations"
  "aos|demo/async.html|AOS: elements added after load"
  "uikit|tests/index.html|UIkit test page: overview"
  "uikit|tests/height-viewport.html|UIkit: viewport-high sections"
  "uikit|tests/cover.html|UIkit: covers"
  "uikit|tests/sticky-navbar.html|UIkit: sticky navbar"
  "uikit|tests/scrollspy.html|UIkit: reveal-on-scroll (scrollspy)"
  "uikit|tests/parallax.html|UIkit: parallax"
  "uikit|tests/slideshow.html|UIkit: slideshows"
  "uikit|tests/grid-masonry.html|UIkit: masonry grid laid out by script"
  "uikit|tests/offcanvas.html|UIkit: off-canvas panels"
  "uikit|tests/animation.html|UIkit: animations"
  "sb-grayscale|dist/index.html|Start Bootstrap: 100vh masthead, fixed navbar"
  "sb-creative|dist/index.html|Start Bootstrap: 100vh masthead, fixed navbar, lightbox"
  "sb-resume|dist/index.html|Start Bootstrap: fixed side navbar, 100vh sections"
  "sb-agency|dist/index.html|Start Bootstrap: landing page, fixed navbar"
  "sb-freelancer|dist/index.html|Start Bootstrap: portfolio, fixed navbar"
  "sb-new-age|dist/index.html|Start Bootstrap: app landing page"
  "sb-admin-2|index.html|Start Bootstrap admin: dashboard, side bar, charts"
  "sb-admin-2|tables.html|Start Bootstrap admin: data table built by script"
  "sb-admin-2|charts.html|Start Bootstrap admin: charts drawn after load"
)

install_debian_packages() {
  local wanted=(imagemagick file) missing=()
  local site
  for site in "${debian_sites[@]}"; do
    IFS='|' read -r _ package _ <<<"$site"
    wanted+=("$package")
  done
  local package
  for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
}

# site name -> "debian:PACKAGE=VERSION" or "npm:NAME@VERSION"
declare -A origin

copy_debian_sites() {
  local site name package from version
  for site in "${debian_sites[@]}"; do
    IFS='|' read -r name package from <<<"$site"
    version=$(dpkg-query -W -f='${Version}' "$package")
    origin[$name]="debian:$package=$version"
    [ -f "$corpus/site/$name/.origin" ] && [ "$(cat "$corpus/site/$name/.origin")" = "${origin[$name]}" ] &&
      continue
    rm -rf "$corpus/site/$name"
    # -L resolves the links Debian puts in place of bundled scripts and fonts
    # (into /usr/share/javascript and /usr/share/fonts); a dangling one is
    # left out and named.
    cp -rL "$from" "$corpus/site/$name" 2>"$corpus/copy-$name.err" ||
      echo "setup: $name: $(wc -l <"$corpus/copy-$name.err") files could not be copied (see copy-$name.err)"
    [ -s "$corpus/copy-$name.err" ] || rm -f "$corpus/copy-$name.err"
    echo "${origin[$name]}" >"$corpus/site/$name/.origin"
  done
}

fetch_npm_sites() {
  mkdir -p "$corpus/npm"
  local site name package tarball
  for site in "${npm_sites[@]}"; do
    IFS="|" read -r name package <<<"$site"
    origin[$name]="npm:$package"
    [ -f "$corpus/site/$name/.origin" ] && [ "$(cat "$corpus/site/$name/.origin")" = "${origin[$name]}" ] &&
      continue
    # npm pack fetches the published tarball only: no dependencies, no scripts run.
    tarball=$(cd "$corpus/npm" && npm pack --silent "$package" | tail -n1)
    rm -rf "$corpus/site/$name"
    mkdir -p "$corpus/site/$name"
    tar -xzf "$corpus/npm/$tarball" -C "$corpus/site/$name" --strip-components=1
    echo "${origin[$name]}" >"$corpus/site/$name/.origin"
  done
}

write_page_list() {
  local list="$corpus/pages.tsv" entry name page kind count=0
  {
    printf '# id\tpath under site/\torigin\tkind\n'
    for entry in "${pages[@]}"; do
      IFS='|' read -r name page kind <<<"$entry"
      if [ ! -f "$corpus/site/$name/$page" ]; then
        echo "setup: missing, left out: $name/$page" >&2
        continue
      fi
      count=$((count + 1))
      printf '%02d\t%s/%s\t%s\t%s\n' "$count" "$name" "$page" "${origin[$name]}" "$kind"
    done
  } >"$list"
  echo "$count"
}

mkdir -p "$corpus/site"
install_debian_packages
copy_debian_sites
fetch_npm_sites
count=$(write_page_list)
echo "setup: $count pages in $corpus/pages.tsv (served from $corpus/site)"
[ "$count" -ge 40 ] || { echo "setup: fewer than 40 pages" >&2; exit 1; }
