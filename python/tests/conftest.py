pytest_plugins = ["orvixport.pytest_plugin"]
