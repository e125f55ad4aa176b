# Per-build settings. The defaults only ever reach the local emulators; a builder with a
# real cloud project passes their own values (for example from an untracked
# -C settings.cmake file). Nothing secret belongs in this repository.
set(VORNALITH_APP_ID "dev.vornalith.app" CACHE STRING "Application identifier")
set(VORNALITH_API_KEY "demo-api-key" CACHE STRING "Web API key of the cloud project")
set(VORNALITH_OAUTH_CLIENT_ID "demo-client.apps.example" CACHE STRING "OAuth client id")
set(VORNALITH_PROJECT_ID "demo-vornalith" CACHE STRING "Cloud project id")
set(VORNALITH_FIRESTORE_DB "(default)" CACHE STRING "Document-store database id")
set(VORNALITH_DATABASE_URL "https://demo-vornalith-default-rtdb.firebaseio.com" CACHE STRING "Realtime database address")
set(VORNALITH_STORAGE_BUCKET "demo-vornalith.appspot.com" CACHE STRING "Object-storage bucket")
set(VORNALITH_WEB_APP_URL "https://demo-vornalith.web.app/app/" CACHE STRING "Web-app address for share links (its path is /app/)")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
