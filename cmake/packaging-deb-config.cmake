# Read by cpack for the Debian packages (CPACK_PROJECT_CONFIG_FILE). CPack sets the package
# summary from the project's description and puts it in front of every component's own
# description, so that all three packages would share one summary line and carry their own first
# line as a paragraph of the long description; without it each package's own first line is its
# summary.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
